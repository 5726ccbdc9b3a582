// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/RecordingControl.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/FinishOnExit.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingIndicator.h"
#include "grabreel/app/StopRequests.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/RecordingTexts.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/recorder/SoundParts.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "hookling/hookling.h"
#include "platform/Clock.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"
#include "platform/StopShortcut.h"

using recording::StopReason;

std::string WriteErrorText;

namespace {

// How the latest recording ended, kept by StopRecording for the box that follows it.
struct LatestEnd {
    recording::SessionEnd session;
    bool started = false;
    recording::WriteFailureAction onWriteFailure = recording::WriteFailureAction::DropFrame;
    std::string outputFile;
};
LatestEnd Latest;
uint32_t FailedWrites = 0;  // writes of the running recording that failed

int StopSignal = 0;  // the signal that ends the program, if one did

// grabreel --stop during a recording; gone once its file is finished, which answers those who asked.
std::unique_ptr<StopRequests> StopListener;
// Esc bound by a Wayland desktop through its shortcut portal, for the recording's length.
std::unique_ptr<platform::StopShortcut> StopKey;

// What other programs take to repaint the area the hidden main window uncovered.
constexpr int kRepaintMs = 20;

class ScreenAviBackend final : public RecordingBackend {
  public:
    recording::Made<recording::FrameSource> makeSource(const CaptureSettings& settings) override {
        PreparedSurface prepared;
        recording::Made<recording::FrameSource> source = ::PrepareCaptureSurface(settings, &prepared);
        if (prepared.screen != platform::Size{}) {
            ScreenWidth = prepared.screen.width;
            ScreenHeight = prepared.screen.height;
        }
        CaptureRect = prepared.area;
        return source;
    }
    recording::Made<recording::FrameSink> makeSink(const CaptureSettings& settings,
                                                   const recording::FrameFormat& format) override {
        return OpenCompressedStream(format, settings.sound.input != platform::SoundInput::None);
    }
    void release() override {
        // The session's finish has completed the file and its result is reported; the release writes
        // nothing more.
        ReleaseAviObjects();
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

// The session's parts as the main window's backend makes them.
recording::SessionParts sessionParts(RecordingBackend& backend) {
    return {[&backend](const CaptureSettings& settings) { return backend.makeSource(settings); },
            [&backend](const CaptureSettings& settings, const recording::FrameFormat& format) {
                return backend.makeSink(settings, format);
            },
            [&backend] { return backend.now(); }};
}

// With the sound server's parts, used only when sound is chosen.
recording::SessionParts sessionPartsWithSound(RecordingBackend& backend) {
    recording::SessionParts parts = sessionParts(backend);
    addSoundParts(parts);
    return parts;
}

void showStartFailure(const recording::StartFailure& failure) {
    Application.MessageBox(failure.text, failure.caption.empty() ? AppTitle : failure.caption,
                           MB_OK | MB_ICONERROR);
}

// Takes note of a write failure; true when the user chose to end the program on one.
bool NoteWriteFailure(const recording::WriteFailure& failure, recording::WriteFailureAction action) {
    ++FailedWrites;
    LastAviResult = failure.result.code;
    WriteErrorText =
        recording::writeFailureText(failure.framesWritten, failure.sample, failure.result.reason);
    return action == recording::WriteFailureAction::EndProgram;
}

// Says that the latest recording's file could not be completed, and why; false when it was completed.
bool ReportUnfinishedFile() {
    const recording::RecordingEnd& end = Latest.session.end;
    if (end.finish.ok()) return false;
    Application.MessageBox(recording::unfinishedFileText(Latest.outputFile, FramesWritten, end.finish.reason),
                           "AVI Error", MB_ICONERROR);
    return true;
}

// The report of a recording that ended: the file and its frames, and, when it ended early or lost
// frames, why and how many.
std::string reportText() {
    std::string text = recording::captureReportText(Latest.outputFile, FramesWritten,
                                                    Latest.started ? Latest.session.end.soundFrames : -1);
    if (!Latest.session.soundLost.empty())
        text += "\r\n" + recording::soundLostText(Latest.session.soundLost);
    const std::string early = recording::earlyEndText(Latest.session);
    if (!early.empty()) text += "\r\n" + early;
    if (FailedWrites > 0)
        text += "\r\n" + std::to_string(FailedWrites) + " frame(s) could not be written. The last:\r\n" +
                WriteErrorText;
    return text;
}

// The end of a started recording: by a stop asked for, the time limit, a screen that could no longer be
// copied or a write failure the user chose to end on. The timer is off before any box opens, so no tick
// runs under it. After a stop signal the session is going away: the file is finished and nothing is
// shown.
void EndWithReport(StopReason reason) {
    StopRecording();
    if (StopSignal != 0) {
        Application.Terminate();
        return;
    }
    bool endProgram = reason == StopReason::WriteFailed;
    for (const recording::WriteFailure& failure : Latest.session.lateFailures)
        endProgram = NoteWriteFailure(failure, Latest.onWriteFailure) || endProgram;
    if (endProgram) {
        Application.MessageBox(WriteErrorText, "AVI Error", MB_ICONERROR);
    } else if (!ReportUnfinishedFile()) {
        Application.MessageBox(reportText(), AppTitle, MB_ICONINFORMATION);
    }
    Application.Terminate();
}

// Applies what the session reported at its start or a tick: the end, or the next tick.
void FollowSession(TCaptureForm& form, recording::TickReport report) {
    recording::CaptureSession& session = *form.ActiveSession;
    for (const recording::WriteFailure& failure : report.writeFailures)
        NoteWriteFailure(failure, session.settings().onWriteFailure);
    if (report.ended) {
        EndWithReport(report.reason);
        return;
    }
    FramesWritten = session.framesWritten();
    form.Timer1->start(static_cast<int>(std::min<uint32_t>(report.nextTickMs, INT_MAX)));
}

// StopRequested for the form, and the reason for its session.
void RequestStop(StopReason reason) {
    if (!CaptureForm) return;
    CaptureForm->StopRequested = true;
    if (CaptureForm->ActiveSession) CaptureForm->ActiveSession->requestStop(reason);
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
    settings.compression = compressionChoiceOf(CompressOptions);
    settings.timeLimitSeconds = static_cast<uint32_t>(std::max(form.SecondsSpinEdit->value(), 0));
    settings.onWriteFailure = recording::writeFailureAction(form.ErrRGroup->itemIndex());
    if (form.SoundCombo) {
        constexpr platform::SoundInput kInputs[] = {platform::SoundInput::None, platform::SoundInput::System,
                                                    platform::SoundInput::Microphone,
                                                    platform::SoundInput::Both};
        const int index = form.SoundCombo->currentIndex();
        if (index >= 0 && index < static_cast<int>(std::size(kInputs))) settings.sound.input = kInputs[index];
    }
    return settings;
}

std::unique_ptr<recording::FrameSource> PrepareCaptureSurface() {
    if (!CaptureForm) return nullptr;
    recording::Made<recording::FrameSource> source =
        CaptureForm->recordingBackend().makeSource(captureSettingsFromControls(*CaptureForm));
    if (auto* failure = std::get_if<recording::StartFailure>(&source)) {
        showStartFailure(*failure);
        return nullptr;
    }
    return std::move(std::get<0>(source));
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
    if (form && form->ActiveSession) {
        finishOnExit(nullptr);
        // The queue drains and the file is finished before anything is released.
        recording::CaptureSession& session = *form->ActiveSession;
        Latest = {};
        Latest.started = session.running();
        Latest.onWriteFailure = session.settings().onWriteFailure;
        Latest.outputFile = session.settings().outputFile;
        Latest.session = session.finish();
        if (Latest.started) FramesWritten = Latest.session.end.framesWritten;
        form->ActiveSession.reset();
    }
    if (form)
        form->recordingBackend().release();
    else
        ReleaseAviObjects();
    StopListener.reset();
    StopKey.reset();
}

bool StartKeyboardHook(TCaptureForm*) {
    // The watch speaks X11; a Wayland desktop shows no program the keys pressed in another, but may bind
    // Esc for it. Either way the other stops remain, so the recording goes on.
    if (platform::waylandSession()) {
        std::string why;
        StopKey = platform::bindStopShortcut([] { OnEscapePressed(); }, why);
        if (StopKey)
            std::fprintf(stderr,
                         "grabreel: Press %s to stop this recording (bound through the desktop's shortcut "
                         "portal).\n",
                         StopKey->key().c_str());
        else
            std::fprintf(
                stderr,
                "grabreel: Esc will not stop this recording: a Wayland desktop keeps key presses from "
                "other programs. %s Stop it with the tray icon's Stop, grabreel --stop or the time "
                "limit.\n",
                why.c_str());
        return true;
    }
    if (auto start = HookLibrary.find<decltype(StartKBHook)>("StartKBHook")) {
        start(HookLibrary.handle(), OnEscapePressed);
        return true;
    }
    return Application.MessageBox(missingKeyboardHookText(HookLibraryName), "Invalid Module, Continue?",
                                  MB_YESNO | MB_ICONERROR) != IDNO;
}

extern "C" void OnEscapePressed() {
    RequestStop(StopReason::StopAsked);
}

void StopOnSignal(int signalNumber) {
    if (StopSignal == 0) StopSignal = signalNumber;
    if (Recording && CaptureForm && CaptureForm->ActiveSession && CaptureForm->ActiveSession->running()) {
        // As the time limit does: the next tick finishes the file; then the program ends.
        RequestStop(StopReason::Signal);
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

    CaptureSettings settings = captureSettingsFromControls(*this);
    RecordingBackend& backend = recordingBackend();
    Recording = true;
    StartBtn->setText(QStringLiteral("Stop"));
    FailedWrites = 0;
    // The source, the frames made once for the whole recording, and the compressing stream; without any
    // of them there is nothing to record: say so and end. Without the sound chosen, the user may record
    // without it or go back to the wizard.
    recording::Made<recording::CaptureSession> prepared =
        recording::CaptureSession::prepare(settings, sessionPartsWithSound(backend));
    if (auto* failure = std::get_if<recording::StartFailure>(&prepared);
        failure && failure->stage == recording::StartFailure::Stage::Sound) {
        if (Application.MessageBox(failure->text + "\r\n\r\nRecord without sound?", AppTitle,
                                   MB_YESNO | MB_ICONERROR) != IDYES) {
            // Back to the wizard as it was: the file chosen and its stream stay for the next Start.
            Recording = false;
            StartBtn->setText(QStringLiteral("Start"));
            return;
        }
        settings.sound = {};
        prepared = recording::CaptureSession::prepare(settings, sessionParts(backend));
    }
    if (auto* failure = std::get_if<recording::StartFailure>(&prepared)) {
        StopRecording();
        showStartFailure(*failure);
        if (failure->stage == recording::StartFailure::Stage::Source)
            Application.MessageBox(recording::CaptureSurfaceMissingText, AppTitle, MB_ICONERROR);
        Application.Terminate();
        return;
    }
    ActiveSession = std::move(std::get<0>(prepared));

    if (!StartKeyboardHook(this)) {
        // The window stays; FormDestroy releases everything when the program ends.
        Application.Terminate();
        return;
    }
    // Queued: the stop is served from the loop, not from inside the listener's own notification.
    StopListener = std::make_unique<StopRequests>();
    QObject::connect(
        StopListener.get(), &StopRequests::received, this, [] { OnEscapePressed(); }, Qt::QueuedConnection);
    hide();
    backend.waitUntilHidden(*this);
    // With the window gone, the tray (where the desktop has one) shows that a recording runs; its Stop
    // ends it as Esc does.
    RecordingSign = std::make_unique<RecordingIndicator>(
        [this] {
            return RecordingProgress{ActiveSession ? ActiveSession->elapsedMs() : 0,
                                     ActiveSession ? ActiveSession->framesWritten() : FramesWritten};
        },
        [] { OnEscapePressed(); });
    // The clock starts after the answer to any question the hook asked (time in that box is not
    // recorded) and once the window is off the screen, so sample 0 shows what is behind it. The session
    // takes sample 0 before start() returns.
    // Should the X connection break, the toolkit ends the process from below the loop: the file is
    // finished first, and the reason goes where a box can no longer.
    finishOnExit(ActiveSession.get(), [](const recording::SessionEnd& end) {
        std::fprintf(stderr,
                     "grabreel: The display went away; the recording ended there and its file was finished "
                     "(%d frames written).\n",
                     end.end.framesWritten);
    });
    recording::TickReport first = ActiveSession->start();
    RecordStart = ActiveSession->recordStart();
    RecordingSign->show();
    // The session ends at the limit by its clock; the timer only asks for the stop as well.
    const int64_t limitMs = static_cast<int64_t>(settings.timeLimitSeconds) * 1000;
    KillTimer->setInterval(static_cast<int>(std::clamp<int64_t>(limitMs, 0, INT_MAX)));
    KillTimer->start();
    Timer1->setSingleShot(true);
    FollowSession(*this, std::move(first));
}

void TCaptureForm::KillTimerTimer() {
    RequestStop(StopReason::TimeLimit);
}

void TCaptureForm::Timer1Timer() {
    if (!ActiveSession || !Recording) return;
    FollowSession(*this, ActiveSession->tick());
}
