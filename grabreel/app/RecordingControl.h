// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The wizard's front end of a recording: Start builds the settings from the controls and prepares a
// CaptureSession (a failure is shown in its box and ends the program), hides the window and starts it;
// the frame timer drives it; its end is reported in a box and the program ends. Esc, the time limit, the
// tray icon and SIGINT/SIGTERM/SIGHUP ask the session to stop. Every rule lives in the session; this
// file only presents what it returns.

#include <cstdint>
#include <memory>
#include <string>

#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/recorder/CaptureSettings.h"

class TCaptureForm;

// The message of the most recent failed frame write.
extern std::string WriteErrorText;

// Stops the frame timer, clears Recording, finishes the session (its queue drained and its file
// completed), then releases the output file, its streams and the capture source. Safe to call any
// number of times.
void StopRecording();

// Binds StartKBHook by name and hands it OnEscapePressed. Without it, asks whether to record anyway
// (ending only at the time limit). True to go on recording, false to end the program. On Wayland the
// desktop is asked to bind Esc through its shortcut portal instead, and the recording goes on either way.
bool StartKeyboardHook(TCaptureForm* form);

// The Esc callback handed to the keyboard watch.
extern "C" void OnEscapePressed();

// SIGINT, SIGTERM or SIGHUP (StopSignals): during a recording it stops as the time limit does, with no
// report box, and the program ends; otherwise the program ends at once. Either way main returns
// ExitStatus().
void StopOnSignal(int signalNumber);
// 0, or 128 + the number of the signal that ended the program.
int ExitStatus();

// The settings of a recording as the wizard's controls give them now.
CaptureSettings captureSettingsFromControls(const TCaptureForm& form);

// The capture source for the settings the controls give now, made by the main window's backend; a
// failure is shown in its box and gives null.
std::unique_ptr<recording::FrameSource> PrepareCaptureSurface();

std::string missingKeyboardHookText(const std::string& libraryName);

// What a recording is made of. The main window uses the screen grabber and the AVI writer's stream; a
// test gives the window stand-ins of its own (TCaptureForm::setRecordingBackend).
class RecordingBackend {
  public:
    virtual ~RecordingBackend() = default;
    // The source for settings, or why there is none.
    virtual recording::Made<recording::FrameSource> makeSource(const CaptureSettings& settings) = 0;
    // The sink for frames of format: the compressing stream over the file chosen in step 3.
    virtual recording::Made<recording::FrameSink> makeSink(const CaptureSettings& settings,
                                                           const recording::FrameFormat& format) = 0;
    // Releases the streams and the output file, in that order, each only if held.
    virtual void release() = 0;
    // Returns once the main window, just hidden, is off the screen (within a bound), so the first copy
    // does not show it.
    virtual void waitUntilHidden(TCaptureForm& form) = 0;
    // The millisecond clock the recording is timed by.
    virtual uint32_t now() = 0;
};

// The grabber and the writer of this program over the platform's screen capture and the video-file library.
std::unique_ptr<RecordingBackend> makeScreenAviBackend();
