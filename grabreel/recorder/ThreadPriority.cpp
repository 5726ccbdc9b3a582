// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace recording {

// Lists the process's threads by their numeric names under /proc, and lowers by nice steps those
// that an earlier list does not hold.
std::vector<pid_t> processThreadIds() {
    std::vector<pid_t> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            ids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    // Directory order is not promised, and lower() finds ids in the earlier list by binary search,
    // which needs them sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
}

pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool lowerThreadPriority(pid_t thread, int steps) {
    // On Linux the "process" priority of a thread id is that thread's own.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    // -1 is also a valid nice value, so only errno, cleared before the call, tells a failure from
    // it.
    if (now == -1 && errno != 0) return false;
    // 19 is the weakest nice value: a thread already there stays at 19.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), std::min(now + steps, 19)) == 0;
}

int NewThreadsLowering::lower() const {
    int lowered = 0;
    for (const pid_t id : processThreadIds())
        if (!std::binary_search(before_.begin(), before_.end(), id) &&
            lowerThreadPriority(id, kWriterNiceSteps))
            ++lowered;
    return lowered;
}

}  // namespace recording
