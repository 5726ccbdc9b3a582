// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Loading a shared library by file name and finding its exports by name.

#include <string>

namespace platform {

// The folder of the running program, symbolic links resolved (what $ORIGIN means to the loader);
// empty when it cannot be read.
std::string programFolder();

// Loads the library by file name. A bare name is looked for in the program's own folder first, then
// by the system's usual rules (RUNPATH, LD_LIBRARY_PATH, the loader cache); never in the working
// directory. Returns null and fills error when it cannot be loaded.
void* loadSharedLibrary(const std::string& fileName, std::string* error = nullptr);

// The export's address, or null when the library has no export of that name.
void* findExport(void* library, const char* name);

// Drops the reference loadSharedLibrary returned; null is ignored.
void freeSharedLibrary(void* library);

// Looks an export up and casts it to the function type the caller expects.
template <typename Function>
Function findFunction(void* library, const char* name) {
    return reinterpret_cast<Function>(findExport(library, name));
}

}  // namespace platform
