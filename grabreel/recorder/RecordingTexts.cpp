// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/RecordingTexts.h"

#include <algorithm>
#include <cstdio>

namespace recording {

// Composes the user-facing messages about a recording's start, end and failures as plain strings,
// keeping no state and displaying nothing. Each function works from its arguments alone, and
// captureReportText takes its sound part from soundLengthText. Lines break with CR LF until
// terminalText is applied to a finished text.
const char* const CaptureSurfaceMissingText =
    "The recording cannot start: the screen could not be prepared for capture.\r\n\r\n"
    "The application will now terminate.";

const char* const FrameMemoryText =
    "The recording cannot start: there is not enough memory for the frame buffers.\r\n\r\n"
    "The application will now terminate.";

std::string captureReportText(const std::string& outputFileName, int32_t framesWritten, int64_t soundFrames,
                              uint32_t soundRate) {
    std::string text = "AVI file captured to \"" + outputFileName + "\".\r\n" +
                       std::to_string(framesWritten) + " frames written";
    // A negative count means no sound was recorded; 0 still adds "sound 0:00.000 long".
    if (soundFrames >= 0) text += ", " + soundLengthText(soundFrames, soundRate);
    return text;
}

std::string soundLengthText(int64_t soundFrames, uint32_t soundRate) {
    // Multiplying before dividing keeps the milliseconds: 2992560 frames at 48000 give 62345 ms,
    // shown as 1:02.345. A rate of 0 gives length 0 instead of a division by zero.
    const int64_t ms = soundRate ? soundFrames * 1000 / soundRate : 0;
    char length[32];
    // Minutes never roll over into hours, so 3600000 ms reads 60:00.000.
    std::snprintf(length, sizeof length, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return std::string("sound ") + length + " long";
}

std::string soundUnavailableText(const std::string& reason) {
    // The full stop is added here, so reason should come without one.
    return "The sound cannot be recorded: " + reason + ".";
}

std::string soundLostText(const std::string& reason) {
    return "The sound stopped during the recording (" + reason + "); the file holds silence from there on.";
}

std::string unfinishedFileText(const std::string& outputFileName, int32_t framesWritten,
                               const std::string& reason) {
    return "The AVI file \"" + outputFileName + "\" could not be finished: its index and header may be " +
           "incomplete.\r\n" + std::to_string(framesWritten) + " frames written\r\n" + reason;
}

std::string writeFailureText(int32_t framesWritten, uint32_t sample, const std::string& reason) {
    std::string text = "Failed to write frame #" + std::to_string(framesWritten) +
                       ".\r\nSample number: " + std::to_string(sample);
    if (!reason.empty()) text += "\r\n" + reason;
    return text;
}

std::string earlyEndText(const SessionEnd& end) {
    switch (end.reason) {
        case StopReason::SourceFailed:
            // Unlike the sound reasons, sourceFailure has to bring its own full stop, since
            // another sentence follows it.
            return (end.sourceFailure.empty() ? "The screen could no longer be copied." : end.sourceFailure) +
                   " The recording ended there.";
        case StopReason::WriteFailed:
            return "A frame could not be written; the recording ended there.";
        // Naming these cases instead of using a default lets compilers that check enum switches
        // flag a newly added StopReason.
        case StopReason::None:
        case StopReason::StopAsked:
        case StopReason::Signal:
        case StopReason::TimeLimit:
            break;
    }
    return {};
}

std::string terminalText(std::string text) {
    // std::remove only moves the kept characters forward; erase then cuts off the leftover tail.
    // Every CR goes, even one without an LF after it.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

}  // namespace recording
