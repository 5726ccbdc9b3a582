#include "grabreel/recorder/RecordingControl.h"

#include <QTimer>
#include <algorithm>
#include <climits>
#include <new>
#include <optional>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/HookExports.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/FrameTiming.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "platform/Clock.h"
#include "platform/SharedLibrary.h"

std::string WriteErrorText;

const char* const CaptureSurfaceMissingText =
    "The recording cannot start: the screen could not be prepared for capture.\r\n\r\n"
    "The application will now terminate.";

namespace {

RecordingServices& services() {
    static RecordingServices current = realRecordingServices();
    return current;
}

// The sample of the last frame written in this recording; nothing before the first.
std::optional<uint32_t> lastWrittenSample;

// The end of a recording that has frames to show for it: by Esc, by the time limit, or because the
// screen could no longer be copied. The timer is off before the box opens, so no tick runs under it.
void EndWithReport(TCaptureForm* form) {
    StopRecording();
    Application.MessageBox(captureReportText(form->OutFileEdit->text().toStdString(), FramesWritten), AppTitle,
                           MB_ICONINFORMATION);
    Application.Terminate();
}

// The frame that ExtractFrame described must be the size of the buffer the stream was set up for;
// anything else would be read past the buffer's end or written in the wrong format.
bool FrameFitsBuffer(const TCaptureForm* form) {
    return !FrameHeader.empty() && form->FrameBuffer && FrameHeader.info().biSizeImage == form->FrameBufferSize;
}

}  // namespace

RecordingServices realRecordingServices() {
    return {
        .prepareCaptureSurface = PrepareCaptureSurface,
        .captureSurfaceReady = [] { return CaptureBitmap != nullptr && !FrameHeader.empty() &&
                                           FrameHeader.info().biSizeImage > 0; },
        .openCompressedStream = OpenCompressedStream,
        .grabFrame = GrabFrame,
        .extractFrame = ExtractFrame,
        .writeFrame = WriteFrame,
        .releaseAviObjects = ReleaseAviObjects,
        .releaseCaptureSurface = ReleaseCaptureSurface,
    };
}

void setRecordingServices(RecordingServices replacement) { services() = std::move(replacement); }

std::string captureReportText(const std::string& outputFileName, int32_t framesWritten) {
    return "AVI file captured to \"" + outputFileName + "\".\r\n" + std::to_string(framesWritten) +
           " frames written";
}

std::string writeFailureText(int32_t framesWritten, uint32_t sample) {
    return "Failed to write frame #" + std::to_string(framesWritten) + ".\r\nSample number: " + std::to_string(sample);
}

std::string missingKeyboardHookText(const std::string& libraryName) {
    return "The keyboard hook function, \"StartKBHook\", was not found in the module \"" + libraryName +
           "\".\r\nThis file may be corrupt. If you choose to continue, you will NOT be able to terminate the "
           "recording process by pressing the escape key, you will have to wait until the specified time "
           "interval expires. If you choose not to continue, the application will close.\r\n\r\nDo you wish "
           "to continue?";
}

void StopRecording() {
    TCaptureForm* form = CaptureForm;
    if (form) form->Timer1->stop();
    Recording = false;
    if (form) form->StartBtn->setText(QStringLiteral("Start"));
    // Streams and file first: releasing the file completes it on disk.
    services().releaseAviObjects();
    services().releaseCaptureSurface();
    if (form) {
        form->FrameBuffer.reset();
        form->FrameBufferSize = 0;
    }
}

bool StartKeyboardHook(TCaptureForm*) {
    if (auto start = platform::findFunction<StartKBHookFn>(HookLibrary, "StartKBHook")) {
        start(HookLibrary, OnEscapePressed);
        return true;
    }
    return Application.MessageBox(missingKeyboardHookText(HookLibraryName), "Invalid Module, Continue?",
                                  MB_YESNO | MB_ICONERROR) != IDNO;
}

extern "C" void OnEscapePressed() {
    if (CaptureForm) CaptureForm->StopRequested = true;
}

void TCaptureForm::StartBtnClick() {
    if (auto end = platform::findFunction<EndMouseHookFn>(HookLibrary, "EndMouseHook")) end();
    if (OverlayForm) OverlayForm->hide();

    if (Recording) {
        StopRecording();
        Application.MessageBox("AVI file captured", "Capture Status", MB_ICONINFORMATION);
        Application.Terminate();
        return;
    }

    services().prepareCaptureSurface();
    // Without a bitmap and a frame header there is nothing to record from: say so and end, rather than
    // let a tick read through them.
    const size_t frameBytes = services().captureSurfaceReady() ? FrameHeader.info().biSizeImage : 0;
    uint8_t* buffer = frameBytes > 0 ? new (std::nothrow) uint8_t[frameBytes]() : nullptr;
    if (!buffer) {
        StopRecording();
        Application.MessageBox(CaptureSurfaceMissingText, AppTitle, MB_ICONERROR);
        Application.Terminate();
        return;
    }

    Recording = true;
    StartBtn->setText(QStringLiteral("Stop"));
    FrameBuffer.reset(buffer);
    FrameBufferSize = frameBytes;
    lastWrittenSample.reset();

    // On failure it has already stopped, told the user and asked the application to end.
    if (!services().openCompressedStream()) return;

    RecordStart = platform::millisecondClock();
    if (!StartKeyboardHook(this)) {
        // The window stays; FormDestroy releases everything when the program ends.
        Application.Terminate();
        return;
    }

    hide();
    // The field's text is read unclamped; keep the product within what a timer can hold.
    const int64_t limitMs = static_cast<int64_t>(SecondsSpinEdit->value()) * 1000;
    KillTimer->setInterval(static_cast<int>(std::clamp<int64_t>(limitMs, 0, INT_MAX)));
    KillTimer->start();
    Timer1->start();
}

void TCaptureForm::KillTimerTimer() { StopRequested = true; }

void TCaptureForm::Timer1Timer() {
    using namespace recording;
    switch (tickAction(StopRequested, Recording)) {
    case TickAction::Nothing:
        return;
    case TickAction::EndRecording:
        EndWithReport(this);
        return;
    case TickAction::TakeFrame:
        break;
    }

    // A tick inside a period that already has its frame takes none: no copy and no compression wasted.
    if (sampleAlreadyWritten(lastWrittenSample,
                             sampleNumber(FramesPerSecond, elapsedMilliseconds(RecordStart, platform::millisecondClock()))))
        return;

    // A screen that can no longer be copied ends the recording like the time limit does, so the program
    // never stays running with no window and no way to end it.
    if (!services().grabFrame()) {
        EndWithReport(this);
        return;
    }
    services().extractFrame();
    if (!FrameFitsBuffer(this)) {
        EndWithReport(this);
        return;
    }

    const uint32_t elapsed = elapsedMilliseconds(RecordStart, platform::millisecondClock());
    const uint32_t sample = sampleNumber(FramesPerSecond, elapsed);
    if (sampleAlreadyWritten(lastWrittenSample, sample)) return;

    services().writeFrame(static_cast<int32_t>(sample));
    if (LastAviResult != 0) {
        WriteErrorText = writeFailureText(FramesWritten, sample);
        if (writeFailureAction(ErrRGroup->itemIndex()) == WriteFailureAction::EndProgram) {
            StopRecording();
            Application.MessageBox(WriteErrorText, "AVI Error", MB_ICONERROR);
            Application.Terminate();
        }
        return;
    }
    lastWrittenSample = sample;
    ++FramesWritten;
}
