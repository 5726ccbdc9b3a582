// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The wizard's arithmetic, kept apart from the widgets so it can be checked by tables of cases:
// where the help box and the buttons go for a step box, where Next leads, the frame timer's
// interval, the recording-time label and the decoding of the stored About text.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "grabreel/recorder/CaptureMode.h"

namespace wizard {

constexpr int32_t FirstPosition = 1;
constexpr int32_t LastPosition = 6;

// The position Next leads to. The entire screen skips both step-2 boxes, following the mouse skips the
// window box; positions 2 and 3 both lead to the output file; the last position stays where it is.
constexpr int32_t nextPosition(int32_t position, CaptureMode mode) {
    int32_t next = position;
    if (position == 1) {
        if (mode == CaptureMode::EntireScreen)
            next += 2;
        else if (mode == CaptureMode::FollowMouse)
            next += 1;
    } else if (position == 2) {
        next += 1;
    }
    next += 1;
    return next > LastPosition ? LastPosition : next;
}

// Whether Next is enabled on arrival at a position: the choices of steps 1 and 2 are complete once
// made; from the output file on, Next waits for the step's own work (file, compressor).
constexpr bool nextEnabledOnArrival(int32_t position) {
    return position <= 3;
}

// Under a step box of boxHeight: the help box 8 pixels below it (the box stands at 8), the buttons 5
// below the help box, and the window's client height 8 below the buttons.
struct StepLayout {
    int helpTop;
    int buttonsTop;
    int clientHeight;
};
constexpr StepLayout stepLayout(int boxHeight, int helpHeight, int buttonHeight) {
    const int helpTop = boxHeight + 16;
    const int buttonsTop = helpTop + helpHeight + 5;
    return {helpTop, buttonsTop, buttonsTop + buttonHeight + 8};
}

// The sound choice, added to the compressor's step in space the designed form leaves free (right of the
// Change button, above the compressor's name), in that box's coordinates; its items, no sound (the
// default) first.
struct Place {
    int x, y, width, height;
};
constexpr Place kSoundChoicePlace{168, 16, 97, 21};
constexpr std::array<const char*, 4> kSoundChoices{"No sound", "System sound", "Microphone", "Both"};

// The frame timer's interval in milliseconds, truncated as integer division does.
constexpr int frameIntervalMs(int32_t framesPerSecond) {
    return 1000 / framesPerSecond;
}

// "60 seconds = 1.00  minute": the unit carries its own leading blank, so two stand before it.
inline std::string recordingTimeText(int32_t seconds) {
    const long double minutes = static_cast<long double>(seconds) * (1.0L / 60.0L);
    const char* unit = seconds == 60 ? " minute" : " minutes";
    char text[96];
    std::snprintf(text, sizeof text, "%d seconds = %.2f %s", seconds, static_cast<double>(minutes), unit);
    return text;
}

// The About text is kept as words whose low byte is the complement of each character; 74 characters,
// then a terminating zero.
constexpr size_t AboutTextLength = 74;
inline std::string decodeAboutText(const std::array<uint32_t, 76>& words) {
    std::array<char, AboutTextLength + 1> buffer{};
    for (size_t i = 0; i < AboutTextLength; ++i)
        buffer[i] = static_cast<char>(static_cast<uint8_t>(~(words[i] & 0xFFu)));
    buffer[AboutTextLength] = '\0';
    return std::string(buffer.data());
}

}  // namespace wizard
