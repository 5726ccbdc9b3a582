// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The System V shared-memory segments this process created, as the kernel lists them: what a leak of
// screen-copy buffers shows up in.

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

struct SharedMemoryUse {
    size_t segments = 0;
    size_t bytes = 0;
};

inline SharedMemoryUse sharedMemoryOfThisProcess() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // column names
    SharedMemoryUse use;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, perms = 0, creator = 0;
        size_t size = 0;
        fields >> key >> id >> perms >> size >> creator;
        if (creator != getpid()) continue;
        ++use.segments;
        use.bytes += size;
    }
    return use;
}

}  // namespace testsupport
