// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Recording from Start to the report: the handlers as thin adapters over a Recorder, the
// Esc, time-limit and signal stops, the release of everything a recording holds, and the end of the
// program.

#include <cstdint>
#include <memory>
#include <string>

#include "grabreel/recorder/CaptureSettings.h"
#include "grabreel/recorder/FrameSink.h"
#include "grabreel/recorder/FrameSource.h"

class TCaptureForm;

// The message of the most recent failed frame write.
extern std::string WriteErrorText;

// Stops the frame timer, clears Recording, lets the recording's queue drain and finishes the file, then
// releases, in order and each only if held, the streams, the output file and the capture surface. Safe
// to call any number of times.
void StopRecording();

// Binds StartKBHook by name and hands it OnEscapePressed. Without it, asks whether to record anyway
// (ending only at the time limit). True to go on recording, false to end the program.
bool StartKeyboardHook(TCaptureForm* form);

// The Esc callback handed to the keyboard watch.
extern "C" void OnEscapePressed();

// SIGTERM or SIGINT (StopSignals): during a recording it stops as the time limit does, with no report
// box, and the program ends; otherwise the program ends at once. Either way main returns ExitStatus().
void StopOnSignal(int signalNumber);
// 0, or 128 + the number of the signal that ended the program.
int ExitStatus();

// The settings of a recording as the wizard's controls give them now.
CaptureSettings captureSettingsFromControls(const TCaptureForm& form);

// The texts the recording shows, composed whole whatever the length of the name.
std::string captureReportText(const std::string& outputFileName, int32_t framesWritten);
// A file whose completion failed: said so, with the cause, never as captured.
std::string unfinishedFileText(const std::string& outputFileName, int32_t framesWritten,
                               const std::string& reason);
// The failed write's text; the cause the system gave follows on a line of its own when there is one.
std::string writeFailureText(int32_t framesWritten, uint32_t sample, const std::string& reason = {});
std::string missingKeyboardHookText(const std::string& libraryName);
extern const char* const CaptureSurfaceMissingText;
extern const char* const FrameMemoryText;

// What a recording is made from. The main window uses the screen grabber and the AVI writer; a test gives
// the window fakes of its own (TCaptureForm::setRecordingBackend).
class RecordingBackend {
  public:
    virtual ~RecordingBackend() = default;
    // PrepareCaptureSurface for settings, then a frame source over it; null when there is nothing to
    // record from (the grabber has shown its message).
    virtual std::unique_ptr<recording::FrameSource> prepareSource(const CaptureSettings& settings) = 0;
    // OpenCompressedStream, then a frame sink over it; null when that failed, after which everything is
    // released, the message shown and the application asked to end.
    virtual std::unique_ptr<recording::FrameSink> openSink(const CaptureSettings& settings) = 0;
    // Releases the streams, the output file and the capture surface, in that order, each only if held.
    virtual void release() = 0;
    // Returns once the main window, just hidden, is off the screen (within a bound), so the first copy
    // does not show it.
    virtual void waitUntilHidden(TCaptureForm& form) = 0;
    // The millisecond clock the recording is timed by.
    virtual uint32_t now() = 0;
};

// The grabber and the writer of this program over the platform's screen capture and the video-file library.
std::unique_ptr<RecordingBackend> makeScreenAviBackend();
