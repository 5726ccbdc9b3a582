// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Loading a shared library by file name and finding its exports by name.

#include <cstddef>
#include <string>

namespace platform {

// The folder of the running program, symbolic links resolved (what $ORIGIN means to the loader);
// empty when it cannot be read.
std::string programFolder();

// One loaded shared library, unloaded when its owner goes or is given another. Movable, not copyable.
class SharedLibrary {
  public:
    SharedLibrary() = default;
    // Loads the library by file name. A bare name is looked for in the program's own folder first, then
    // by the system's usual rules (RUNPATH, LD_LIBRARY_PATH, the loader cache); never in the working
    // directory. Nothing is loaded when it cannot be, and error says why.
    static SharedLibrary load(const std::string& fileName, std::string* error = nullptr);

    ~SharedLibrary() { reset(); }
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    friend bool operator==(const SharedLibrary& library, std::nullptr_t) { return !library.handle_; }

    // What the loader returned: the module handle a library's own calls may be given.
    void* handle() const { return handle_; }

    // The export called name as a pointer to Function, a function type the caller takes from the
    // library's header (decltype(TheExport)); null when nothing is loaded or there is no such export.
    template <typename Function>
    Function* find(const char* name) const {
        return reinterpret_cast<Function*>(findExport(name));
    }

    // Unloads the library now; null afterwards.
    void reset();

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* findExport(const char* name) const;

    void* handle_ = nullptr;
};

}  // namespace platform
