// SPDX-License-Identifier: GPL-2.0-or-later
#include <time.h>

#include "platform/SoundCapture.h"

namespace platform {

// Matches are exact and case-sensitive: "mic" gives Microphone, "Mic" gives Named with that text,
// and an empty name gives None.
SoundChoice soundChoiceNamed(const std::string& name) {
    if (name == "system") return {SoundInput::System, {}};
    if (name == "mic") return {SoundInput::Microphone, {}};
    if (name == "both") return {SoundInput::Both, {}};
    if (name.empty()) return {};
    return {SoundInput::Named, name};
}

int64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 345678 ns give 2000345; nanoseconds below a microsecond are dropped.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace platform
