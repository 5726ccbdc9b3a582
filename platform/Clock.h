// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The millisecond clock the recording is timed by: milliseconds of the monotonic system clock as an
// unsigned 32-bit number that wraps around (about every 49.7 days). Differences of two readings taken
// modulo 2^32 are correct across a wrap.

#include <cstdint>
#include <functional>

namespace platform {

uint32_t millisecondClock();

// Replaces the clock, so tests can set the time; an empty function restores the system clock.
void setMillisecondClock(std::function<uint32_t()> clock);

}  // namespace platform
