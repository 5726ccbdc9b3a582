// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The texts a recording's outcome is told in, composed whole whatever the length of the name. The
// wizard shows them in boxes; the command line prints them with its line breaks (terminalText).

#include <cstdint>
#include <string>

#include "grabreel/recorder/CaptureSession.h"

namespace recording {

extern const char* const CaptureSurfaceMissingText;
extern const char* const FrameMemoryText;

// With soundFrames at 0 or more (sound at 48 kHz was recorded), a line gives the sound's length.
std::string captureReportText(const std::string& outputFileName, int32_t framesWritten,
                              int64_t soundFrames = -1, uint32_t soundRate = 48000);
// The sound's length, as the report gives it: "sound 1:02.345 long".
std::string soundLengthText(int64_t soundFrames, uint32_t soundRate);
// Why the recording cannot start with the sound chosen.
std::string soundUnavailableText(const std::string& reason);
// The sound stopped during the recording: the file keeps silence from there on.
std::string soundLostText(const std::string& reason);
// A file whose completion failed: said so, with the cause, never as captured.
std::string unfinishedFileText(const std::string& outputFileName, int32_t framesWritten,
                               const std::string& reason);
// The failed write's text; the cause the system gave follows on a line of its own when there is one.
std::string writeFailureText(int32_t framesWritten, uint32_t sample, const std::string& reason = {});

// Why a recording ended before it was asked to, for the report; empty for a stop that was asked for
// (Esc, Stop, a signal) or the time limit.
std::string earlyEndText(const SessionEnd& end);

// The program's texts break lines with CR LF, as its message boxes do; a terminal wants LF.
std::string terminalText(std::string text);

}  // namespace recording
