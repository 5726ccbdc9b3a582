// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Clock.h"

#include <time.h>

namespace platform {

namespace {

// Takes each reading from the installed function when there is one, else from the monotonic system
// clock. The holder is a function-local static, so it is built on first use.
std::function<uint32_t()>& replacement() {
    static std::function<uint32_t()> clock;
    return clock;
}

uint32_t systemMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // 5000000 s is 5000000000 ms, which comes out as 705032704.
    return static_cast<uint32_t>(ms);  // keeps the low 32 bits: the clock wraps
}

}  // namespace

uint32_t millisecondClock() {
    const auto& clock = replacement();
    return clock ? clock() : systemMilliseconds();
}

void setMillisecondClock(std::function<uint32_t()> clock) {
    replacement() = std::move(clock);
}

}  // namespace platform
