// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace platform {

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/'));
}

namespace {

void* open(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return handle;
}

}  // namespace

SharedLibrary SharedLibrary::load(const std::string& fileName, std::string* error) {
    // The program's RUNPATH ($ORIGIN) says the same, but dlopen applies the RUNPATH of its caller,
    // and an interposed dlopen (a sanitizer's, a preloaded tool's) hides the program as the caller.
    if (fileName.find('/') == std::string::npos) {
        const std::string folder = programFolder();
        const std::string besideProgram = folder + '/' + fileName;
        // A file that is there but does not load is an error, not a reason to look elsewhere.
        if (!folder.empty() && access(besideProgram.c_str(), F_OK) == 0)
            return SharedLibrary(open(besideProgram, error));
    }
    return SharedLibrary(open(fileName, error));
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void SharedLibrary::reset() {
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

void* SharedLibrary::findExport(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace platform
