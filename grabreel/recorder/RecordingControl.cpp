// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/RecordingControl.h"

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <optional>
#include <thread>

#include "avifile/Compressors.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingIndicator.h"
#include "grabreel/app/StopSignals.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/FrameTiming.h"
#include "grabreel/recorder/Recorder.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "hookling/hookling.h"
#include "platform/Clock.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"

std::string WriteErrorText;

const char* const CaptureSurfaceMissingText =
    "The recording cannot start: the screen could not be prepared for capture.\r\n\r\n"
    "The application will now terminate.";

const char* const FrameMemoryText =
    "The recording cannot start: there is not enough memory for the frame buffers.\r\n\r\n"
    "The application will now terminate.";

namespace {

// How the latest recording ended, kept by StopRecording for the box that follows it.
struct LatestEnd {
    recording::RecordingEnd end;
    bool started = false;
    recording::WriteFailureAction onWriteFailure = recording::WriteFailureAction::DropFrame;
    std::string outputFile;
    std::deque<recording::WriteFailure> lateFailures;  // met while the queue drained
};
LatestEnd Latest;

int StopSignal = 0;  // the signal that ends the program, if one did

// What other programs take to repaint the area the hidden main window uncovered.
constexpr int kRepaintMs = 20;

class ScreenAviBackend final : public RecordingBackend {
  public:
    std::unique_ptr<recording::FrameSource> prepareSource(const CaptureSettings& settings) override {
        PrepareCaptureSurface(settings);
        return MakeCaptureSource();
    }
    std::unique_ptr<recording::FrameSink> openSink(const CaptureSettings& settings) override {
        if (!OpenCompressedStream()) return nullptr;
        const uint32_t code = settings.compressOptions.fccHandler;
        const bool fullFrames = code == 0 || code == avifile::kFullFramesCode;
        std::unique_ptr<AviFrameSink> sink =
            AviFrameSink::create(OutputFile, CompressedStream, FrameHeader.info(), fullFrames);
        if (!sink) {
            StopRecording();
            Application.MessageBox(FrameMemoryText, AppTitle, MB_ICONERROR);
            Application.Terminate();
        }
        return sink;
    }
    void release() override {
        // Streams and file first. The sink's finish has completed the file and its result is reported;
        // the release writes nothing more.
        ReleaseAviObjects();
        ReleaseCaptureSurface();
    }
    void waitUntilHidden(TCaptureForm& form) override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
        const auto window = static_cast<platform::WindowId>(form.winId());
        // The unmap travels on the toolkit's connection, the copies on ours, and the window manager
        // takes its frame away after it: wait until ours sees both gone, then give the windows that
        // were under it a moment to paint what it covered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (platform::windowList().visibleWithFrame(window) &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto repainted = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRepaintMs);
        while (std::chrono::steady_clock::now() < repainted) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    uint32_t now() override { return platform::millisecondClock(); }
};

// A write failure as the user chose to handle it: noted, or the end of the program. False when it ended.
bool ApplyWriteFailure(const recording::WriteFailure& failure, recording::WriteFailureAction action) {
    LastAviResult = failure.result.code;
    WriteErrorText = writeFailureText(failure.framesWritten, failure.sample, failure.result.reason);
    if (action != recording::WriteFailureAction::EndProgram) return true;
    StopRecording();
    Application.MessageBox(WriteErrorText, "AVI Error", MB_ICONERROR);
    Application.Terminate();
    return false;
}

// Says that the latest recording's file could not be completed, and why; false when it was completed.
bool ReportUnfinishedFile() {
    if (Latest.end.finish.ok()) return false;
    Application.MessageBox(unfinishedFileText(Latest.outputFile, FramesWritten, Latest.end.finish.reason),
                           "AVI Error", MB_ICONERROR);
    return true;
}

// The end of a recording that has frames to show for it: by Esc, by the time limit, or because the
// screen could no longer be copied. The timer is off before the box opens, so no tick runs under it.
// After a stop signal the session is going away: the file is finished and nothing is shown.
void EndWithReport() {
    StopRecording();
    if (StopSignal != 0) {
        Application.Terminate();
        return;
    }
    while (!Latest.lateFailures.empty()) {
        const recording::WriteFailure failure = Latest.lateFailures.front();
        Latest.lateFailures.pop_front();
        if (!ApplyWriteFailure(failure, Latest.onWriteFailure)) return;
    }
    if (!ReportUnfinishedFile())
        Application.MessageBox(captureReportText(Latest.outputFile, FramesWritten), AppTitle,
                               MB_ICONINFORMATION);
    Application.Terminate();
}

}  // namespace

std::unique_ptr<RecordingBackend> makeScreenAviBackend() {
    return std::make_unique<ScreenAviBackend>();
}

CaptureSettings captureSettingsFromControls(const TCaptureForm& form) {
    CaptureSettings settings;
    settings.mode = form.captureMode();
    settings.targetWindow = TargetWindow;
    if (settings.mode == CaptureMode::FollowMouse) {
        settings.area = {0, 0, form.WSpinEdit->value(), form.HSpinEdit->value()};
    } else {
        const int32_t left = form.RLeft->value();
        const int32_t top = form.RTop->value();
        settings.area = {left, top, left + form.RWidth->value(), top + form.RHeight->value()};
    }
    settings.includeCursor = IncludeCursor;
    settings.framesPerSecond = FramesPerSecond;
    settings.outputFile = form.OutFileEdit->text().toStdString();
    settings.compressOptions = CompressOptions;
    settings.timeLimitSeconds = static_cast<uint32_t>(std::max(form.SecondsSpinEdit->value(), 0));
    settings.onWriteFailure = recording::writeFailureAction(form.ErrRGroup->itemIndex());
    return settings;
}

void PrepareCaptureSurface() {
    if (CaptureForm) PrepareCaptureSurface(captureSettingsFromControls(*CaptureForm));
}

void ExtractFrame() {
    if (CaptureForm) ExtractFrame(CaptureForm->FrameBuffer.get());
}

std::string captureReportText(const std::string& outputFileName, int32_t framesWritten) {
    return "AVI file captured to \"" + outputFileName + "\".\r\n" + std::to_string(framesWritten) +
           " frames written";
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

std::string missingKeyboardHookText(const std::string& libraryName) {
    return "The keyboard hook function, \"StartKBHook\", was not found in the module \"" + libraryName +
           "\".\r\nThis file may be corrupt. If you choose to continue, you will NOT be able to terminate "
           "the "
           "recording process by pressing the escape key, you will have to wait until the specified time "
           "interval expires. If you choose not to continue, the application will close.\r\n\r\nDo you wish "
           "to continue?";
}

void StopRecording() {
    TCaptureForm* form = CaptureForm;
    if (form) form->Timer1->stop();
    if (form) form->RecordingSign.reset();
    Recording = false;
    if (form) form->StartBtn->setText(QStringLiteral("Start"));
    if (form && form->ActiveRecorder) {
        // The queue drains and the file is finished before anything is released.
        recording::Recorder& recorder = *form->ActiveRecorder;
        Latest = {};
        Latest.started = recorder.running();
        Latest.onWriteFailure = recorder.settings().onWriteFailure;
        Latest.outputFile = recorder.settings().outputFile;
        Latest.end = recorder.finish();
        while (std::optional<recording::WriteFailure> failure = recorder.takeWriteFailure())
            Latest.lateFailures.push_back(std::move(*failure));
        if (Latest.started) FramesWritten = Latest.end.framesWritten;
        form->ActiveRecorder.reset();
    }
    if (form) {
        form->recordingBackend().release();
        form->FrameBuffer.reset();
        form->FrameBufferSize = 0;
    } else {
        ReleaseAviObjects();
        ReleaseCaptureSurface();
    }
}

bool StartKeyboardHook(TCaptureForm*) {
    if (auto start = HookLibrary.find<decltype(StartKBHook)>("StartKBHook")) {
        start(HookLibrary.handle(), OnEscapePressed);
        return true;
    }
    return Application.MessageBox(missingKeyboardHookText(HookLibraryName), "Invalid Module, Continue?",
                                  MB_YESNO | MB_ICONERROR) != IDNO;
}

extern "C" void OnEscapePressed() {
    if (CaptureForm) CaptureForm->StopRequested = true;
}

void StopOnSignal(int signalNumber) {
    if (StopSignal == 0) StopSignal = signalNumber;
    if (Recording && CaptureForm && CaptureForm->ActiveRecorder && CaptureForm->ActiveRecorder->running()) {
        // As the time limit does: the next tick finishes the file; then the program ends.
        CaptureForm->StopRequested = true;
        return;
    }
    Application.Terminate();
}

int ExitStatus() {
    return StopSignal != 0 ? 128 + StopSignal : 0;
}

void TCaptureForm::StartBtnClick() {
    if (auto end = HookLibrary.find<decltype(EndMouseHook)>("EndMouseHook")) end();
    if (OverlayForm) OverlayForm->hide();

    if (Recording) {
        StopRecording();
        if (!ReportUnfinishedFile())
            Application.MessageBox("AVI file captured", "Capture Status", MB_ICONINFORMATION);
        Application.Terminate();
        return;
    }

    const CaptureSettings settings = captureSettingsFromControls(*this);
    RecordingBackend& backend = recordingBackend();
    // Without a bitmap and a frame header there is nothing to record from: say so and end, rather than
    // let a tick read through them.
    std::unique_ptr<recording::FrameSource> source = backend.prepareSource(settings);
    if (!source || FrameHeader.empty() || FrameHeader.info().biSizeImage == 0) {
        StopRecording();
        Application.MessageBox(CaptureSurfaceMissingText, AppTitle, MB_ICONERROR);
        Application.Terminate();
        return;
    }

    Recording = true;
    StartBtn->setText(QStringLiteral("Stop"));
    ActiveRecorder = std::make_unique<recording::Recorder>(settings, std::move(source),
                                                           [&backend] { return backend.now(); });
    // The frame buffers, made once for the whole recording.
    if (!ActiveRecorder->allocateFrames()) {
        StopRecording();
        Application.MessageBox(FrameMemoryText, AppTitle, MB_ICONERROR);
        Application.Terminate();
        return;
    }

    // On failure it has already stopped, told the user and asked the application to end.
    std::unique_ptr<recording::FrameSink> sink = backend.openSink(settings);
    if (!sink) return;

    if (!StartKeyboardHook(this)) {
        // The window stays; FormDestroy releases everything when the program ends.
        Application.Terminate();
        return;
    }
    hide();
    backend.waitUntilHidden(*this);
    // With the window gone, the tray (where the desktop has one) shows that a recording runs; its Stop
    // ends it as Esc does.
    RecordingSign = std::make_unique<RecordingIndicator>(
        [this] {
            return RecordingProgress{platform::millisecondClock() - RecordStart,
                                     ActiveRecorder ? ActiveRecorder->framesWritten() : FramesWritten};
        },
        [] { OnEscapePressed(); });
    // The clock starts after the answer to any question the hook asked (time in that box is not
    // recorded) and once the window is off the screen, so position 0 shows what is behind it.
    ActiveRecorder->start(std::move(sink));
    RecordStart = ActiveRecorder->recordStart();
    RecordingSign->show();
    // The field's text is read unclamped; keep the product within what a timer can hold.
    const int64_t limitMs = static_cast<int64_t>(settings.timeLimitSeconds) * 1000;
    KillTimer->setInterval(static_cast<int>(std::clamp<int64_t>(limitMs, 0, INT_MAX)));
    KillTimer->start();
    // Each tick is aimed at the next slot; the first copy is taken at Start itself, for position 0.
    Timer1->setSingleShot(true);
    Timer1->start(0);
}

void TCaptureForm::KillTimerTimer() {
    StopRequested = true;
}

void TCaptureForm::Timer1Timer() {
    using namespace recording;
    if (!ActiveRecorder) return;
    // What the worker met since the last tick comes first: with "terminate" it ends the program.
    while (std::optional<WriteFailure> failure = ActiveRecorder->takeWriteFailure())
        if (!ApplyWriteFailure(*failure, ActiveRecorder->settings().onWriteFailure)) return;

    switch (tickAction(StopRequested, Recording)) {
        case TickAction::Nothing:
            return;
        case TickAction::EndRecording:
            EndWithReport();
            return;
        case TickAction::TakeFrame:
            break;
    }

    // A screen that can no longer be copied ends the recording like the time limit does, so the program
    // never stays running with no window and no way to end it.
    if (ActiveRecorder->tick() == TickOutcome::SourceFailed) {
        EndWithReport();
        return;
    }
    FramesWritten = ActiveRecorder->framesWritten();
    Timer1->start(static_cast<int>(std::min<uint32_t>(ActiveRecorder->millisecondsToNextSlot(), INT_MAX)));
}
