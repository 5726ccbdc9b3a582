// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The arithmetic of the frame tick: where in the video a frame goes, and what a tick does.
// Every frame is placed by the time elapsed since the start, so the video keeps real time even when
// ticks come late; the periods they miss stay empty.

#include <cstdint>
#include <optional>

namespace recording {

// Frame rates: the wizard offers 10, 15, 20, 25 and 30 per second; the command line takes every whole
// rate from the least of them up to kMaxCommandLineFramesPerSecond.
constexpr int32_t kMinFramesPerSecond = 10;
constexpr int32_t kMaxFramesPerSecond = 30;
constexpr int32_t kMaxCommandLineFramesPerSecond = 60;

// Milliseconds from start to now on the wrapping 32-bit clock, taken modulo 2^32 so that a wrap of the
// clock between the two readings does not matter.
constexpr uint32_t elapsedMilliseconds(uint32_t start, uint32_t now) {
    return now - start;
}

// The number of whole frame periods in elapsedMs: floor(framesPerSecond * elapsedMs / 1000), exact in
// 64 bits (30 fps * 2^32 ms does not fit in 32), then taken as unsigned 32-bit.
constexpr uint32_t sampleNumber(int32_t framesPerSecond, uint32_t elapsedMs) {
    return static_cast<uint32_t>(static_cast<int64_t>(framesPerSecond) * static_cast<int64_t>(elapsedMs) /
                                 1000);
}

// The frame timer's interval is whole milliseconds (33 for 30 fps), so two ticks can fall into one frame
// period and compute the same sample. That period already has its frame: the second write is skipped,
// neither written nor counted as failed.
constexpr bool sampleAlreadyWritten(std::optional<uint32_t> lastWritten, uint32_t sample) {
    return lastWritten.has_value() && sample <= *lastWritten;
}

// What a failed write does, by the choice of ErrRGroup: item 1 ends the program, any other drops the
// frame and goes on.
enum class WriteFailureAction { DropFrame, EndProgram };

constexpr WriteFailureAction writeFailureAction(int errorToleranceIndex) {
    return errorToleranceIndex == 1 ? WriteFailureAction::EndProgram : WriteFailureAction::DropFrame;
}

}  // namespace recording
