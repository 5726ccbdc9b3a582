#pragma once
// Loading a shared library by file name and finding its exports by name.

#include <string>

namespace platform {

// Loads the library with the system's usual search rules (the program's RUNPATH first).
// Returns null and fills error when it cannot be loaded.
void* loadSharedLibrary(const std::string& fileName, std::string* error = nullptr);

// The export's address, or null when the library has no export of that name.
void* findExport(void* library, const char* name);

void freeSharedLibrary(void* library);

// Looks an export up and casts it to the function type the caller expects.
template <typename Function>
Function findFunction(void* library, const char* name) {
    return reinterpret_cast<Function>(findExport(library, name));
}

}  // namespace platform
