// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/PortalBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform::portal {

std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string bus = std::string(runtime) + "/bus";
        struct stat info {};
        if (stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + bus;
    }
    return {};
}

std::string nextPortalToken() {
    static std::atomic<unsigned> counter{0};
    return "grabreel" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace platform::portal
