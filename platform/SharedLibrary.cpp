#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

void* loadSharedLibrary(const std::string& fileName, std::string* error) {
    // A bare file name: dlopen searches RUNPATH ($ORIGIN), then the system's paths, never the
    // current directory (unless LD_LIBRARY_PATH names it).
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "unknown error";
    }
    return handle;
}

void* findExport(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void freeSharedLibrary(void* library) {
    if (library) dlclose(library);
}

}  // namespace platform
