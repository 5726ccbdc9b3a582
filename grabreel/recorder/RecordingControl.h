#pragma once
// Recording from Start to the report: the frame tick, the Esc and time-limit stops, the release of
// everything a recording holds, and the end of the program.

#include <cstdint>
#include <functional>
#include <string>

class TCaptureForm;

// The message of the most recent failed frame write.
extern std::string WriteErrorText;

// Stops the frame timer, clears Recording and releases, in order and each only if held, the streams,
// the output file, the capture surface and the frame buffer. Safe to call any number of times.
void StopRecording();

// Binds StartKBHook by name and hands it OnEscapePressed. Without it, asks whether to record anyway
// (ending only at the time limit). True to go on recording, false to end the program.
bool StartKeyboardHook(TCaptureForm* form);

// The Esc callback handed to the keyboard watch.
extern "C" void OnEscapePressed();

// The texts the recording shows, composed whole whatever the length of the name.
std::string captureReportText(const std::string& outputFileName, int32_t framesWritten);
std::string writeFailureText(int32_t framesWritten, uint32_t sample);
std::string missingKeyboardHookText(const std::string& libraryName);
extern const char* const CaptureSurfaceMissingText;

// What the recording control calls in the screen grabber and the AVI writer. The program uses the real
// ones; tests put stand-ins here to make writes or grabs fail without a display or a disk to fail.
struct RecordingServices {
    std::function<void()> prepareCaptureSurface;
    std::function<bool()> captureSurfaceReady;  // a bitmap and a frame header to record from
    std::function<bool()> openCompressedStream;
    std::function<bool()> grabFrame;
    std::function<void()> extractFrame;
    std::function<bool(int32_t sample)> writeFrame;
    std::function<void()> releaseAviObjects;
    std::function<void()> releaseCaptureSurface;
};

RecordingServices realRecordingServices();
// Replaces the services; realRecordingServices() puts the real ones back.
void setRecordingServices(RecordingServices services);
