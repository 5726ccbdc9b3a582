// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/CommandLineRecording.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "avifile/AVIFile.h"
#include "grabreel/app/FinishOnExit.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingIndicator.h"
#include "grabreel/app/StopRequests.h"
#include "grabreel/app/StopSignals.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/CaptureGeometry.h"
#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/recorder/RecordingTexts.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/recorder/SoundParts.h"
#include "hookling/hookling.h"
#include "platform/Clock.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"
#include "platform/StopShortcut.h"

namespace {

// Reached by Esc through the watch library, whose callback carries no context.
recording::CaptureSession* EscapeTarget = nullptr;

}  // namespace

extern "C" void OnCommandLineEscape() {
    if (EscapeTarget) EscapeTarget->requestStop(recording::StopReason::StopAsked);
}

namespace commandline {

namespace {

void printError(const std::string& text) {
    std::fprintf(stderr, "grabreel: %s\n", text.c_str());
}

std::optional<platform::WindowId> windowId(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value == 0 || value > 0xffffffffull) return std::nullopt;
    return static_cast<platform::WindowId>(value);
}

// The capture area for the options: the region as given, else the whole screen, the window's client
// area (measured from its frame's corner, as the wizard measures), or the follow rectangle.
std::optional<platform::Rect> captureArea(const RecordOptions& options, platform::WindowId window,
                                          std::string& error) {
    if (options.kind == CaptureMode::FollowMouse)
        return platform::Rect{0, 0, options.followWidth, options.followHeight};
    if (options.kind == CaptureMode::EntireScreen) {
        const platform::Size screen = platform::screenCapture().displaySize();
        // The desktop refused or could not share its screen (a Wayland portal): said once, not asked again.
        if (screen == platform::Size{}) {
            error = platform::screenCapture().failureReason();
            if (!error.empty()) return std::nullopt;
        }
        if (!options.region) return platform::Rect{0, 0, screen.width, screen.height};
        // A region with nothing of the screen in it would record black to the end.
        if (!overlapsScreen(*options.region, screen)) {
            const platform::Rect& r = *options.region;
            error = "The region " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                    std::to_string(r.width()) + "," + std::to_string(r.height()) +
                    " lies wholly outside the screen of " + std::to_string(screen.width) + " x " +
                    std::to_string(screen.height) + " pixels.";
            return std::nullopt;
        }
        return options.region;
    }
    if (options.region) return options.region;
    const std::optional<platform::Rect> outer = platform::windowList().outerRect(window);
    const std::optional<platform::Rect> client = platform::windowList().clientRect(window);
    if (!outer || !client) {
        // A portal says why (its dialog refused, say); X11 windows simply vanish.
        error = platform::screenCapture().failureReason();
        if (error.empty())
            error = "The window " + options.window + " could not be measured; it may have closed.";
        return std::nullopt;
    }
    return platform::Rect{client->left - outer->left, client->top - outer->top, client->right - outer->left,
                          client->bottom - outer->top};
}

}  // namespace

std::optional<platform::WindowId> findWindowNamed(const std::string& idOrTitle, std::string& error) {
    // Where the desktop's dialog picks the window there is nothing to look up.
    if (const std::vector<platform::WindowId> windows = platform::windowList().topLevelWindows();
        windows.size() == 1 && platform::windowList().chosenInDialog(windows.front()))
        return windows.front();
    if (const std::optional<platform::WindowId> id = windowId(idOrTitle)) {
        if (platform::windowList().outerRect(*id)) return id;
        error = "There is no window with the id " + idOrTitle + ".";
        return std::nullopt;
    }
    std::vector<platform::WindowId> exact, containing;
    for (const platform::WindowId window : platform::windowList().topLevelWindows()) {
        const std::string title = platform::windowList().title(window);
        if (title == idOrTitle) exact.push_back(window);
        if (title.find(idOrTitle) != std::string::npos) containing.push_back(window);
    }
    const std::vector<platform::WindowId>& found = !exact.empty() ? exact : containing;
    if (found.size() == 1) return found.front();
    error = found.empty() ? "No window has \"" + idOrTitle + "\" in its title."
                          : std::to_string(found.size()) + " windows have \"" + idOrTitle +
                                "\" in their titles; name one by its id (xwininfo shows it).";
    return std::nullopt;
}

int recordFromCommandLine(const RecordOptions& options) {
    using recording::terminalText;
    // The name itself, a link too (even one that leads nowhere). A name that cannot be looked at (too
    // long, a loop of links, a folder that may not be searched) is refused with its reason at the open.
    std::error_code unreadable;
    if (!options.force &&
        std::filesystem::symlink_status(options.file, unreadable).type() !=
            std::filesystem::file_type::not_found &&
        !unreadable) {
        printError("\"" + options.file + "\" exists; add --force to replace it.");
        return kExitFailure;
    }

    std::string error;
    platform::WindowId window = 0;
    if (options.kind == CaptureMode::Window) {
        // A desktop that shares whole screens only says so, rather than that no window has the name.
        if (const std::string why = platform::currentPlatform().captureChoices().noWindow; !why.empty()) {
            printError(why);
            return kExitFailure;
        }
        const std::optional<platform::WindowId> found = findWindowNamed(options.window, error);
        if (!found) {
            printError(error);
            return kExitFailure;
        }
        window = *found;
        if (platform::windowList().chosenInDialog(window)) {
            std::fprintf(stderr,
                         "grabreel: the desktop's dialog chooses the window; \"%s\" is not looked up.\n",
                         options.window.c_str());
            // Copies, sizes and failures are the window's from here on.
            platform::screenCapture().selectSource(window);
        }
    }
    const std::optional<platform::Rect> area = captureArea(options, window, error);
    if (!area) {
        printError(error);
        return kExitFailure;
    }

    CaptureSettings settings;
    settings.mode = options.kind;
    settings.targetWindow = window;
    settings.area = *area;
    settings.includeCursor = options.cursor;
    settings.framesPerSecond = options.framesPerSecond;
    settings.outputFile = options.file;
    settings.compression = {options.codec, options.quality, 0};
    settings.replaceExisting = options.force;
    settings.timeLimitSeconds = options.seconds ? static_cast<uint32_t>(*options.seconds) : 0;
    settings.onWriteFailure = recording::WriteFailureAction::DropFrame;
    settings.sound = platform::soundChoiceNamed(options.audio);

    AVIFileInit();
    // The file and its streams belong to the sink, which makes them only once the source and the frames
    // are there.
    recording::SessionParts parts{[](const CaptureSettings& s) { return PrepareCaptureSurface(s); },
                                  openAviSink, [] { return platform::millisecondClock(); }};
    addSoundParts(parts);
    recording::Made<recording::CaptureSession> prepared = recording::CaptureSession::prepare(settings, parts);
    if (auto* failure = std::get_if<recording::StartFailure>(&prepared)) {
        printError(
            terminalText(failure->caption.empty() ? failure->text : failure->caption + ": " + failure->text));
        return kExitFailure;
    }
    recording::CaptureSession& session = *std::get<0>(prepared);

    QEventLoop loop;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &loop,
                     [&] { session.requestStop(recording::StopReason::Signal); });
    // grabreel --stop ends it as Esc does; those who asked hear back once the file is finished.
    auto stopRequests = std::make_unique<StopRequests>();
    QObject::connect(
        stopRequests.get(), &StopRequests::received, &loop,
        [&] { session.requestStop(recording::StopReason::StopAsked); }, Qt::QueuedConnection);
    if (!stopRequests->listening())
        printError("grabreel --stop will not reach this recording: " + stopRequests->unavailableReason());
    const std::string otherStops =
        stopRequests->listening() ? "grabreel --stop, Ctrl+C or the time limit" : "Ctrl+C or the time limit";

    // Esc anywhere: on X11 through the watch library beside the program, on Wayland bound by the desktop
    // through its shortcut portal; without either the other stops remain.
    platform::SharedLibrary hookLibrary = platform::waylandSession()
                                              ? platform::SharedLibrary()
                                              : platform::SharedLibrary::load(HookLibraryName);
    EscapeTarget = &session;
    const auto startWatch = hookLibrary.find<decltype(StartKBHook)>("StartKBHook");
    bool shortcutPressed = false;
    std::unique_ptr<platform::StopShortcut> stopShortcut;
    if (platform::waylandSession()) {
        // No Wayland program sees the keys pressed in another; the watch speaks X11 only.
        std::string why;
        stopShortcut = platform::bindStopShortcut(
            [&] {
                if (!shortcutPressed) printError("The desktop's shortcut asked to stop the recording.");
                shortcutPressed = true;
                session.requestStop(recording::StopReason::StopAsked);
            },
            why);
        if (stopShortcut)
            printError(
                "Press " + stopShortcut->key() +
                " to stop this recording (bound through the desktop's shortcut portal), or stop it with " +
                otherStops + ".");
        else
            printError(
                "Esc will not stop this recording: a Wayland desktop keeps key presses from other "
                "programs. " +
                why + " Stop it with " + otherStops + ".");
    } else if (!startWatch)
        printError("Esc will not stop this recording: " + HookLibraryName +
                   " could not be loaded. Stop it with " + otherStops + ".");
    else if (!startWatch(hookLibrary.handle(), OnCommandLineEscape))
        printError(
            "Esc will not stop this recording: the X server cannot report key presses (it has no "
            "RECORD extension). Stop it with " +
            otherStops + ".");

    RecordingIndicator indicator(
        [&session] {
            return RecordingProgress{session.elapsedMs(), session.framesWritten()};
        },
        [&session] { session.requestStop(recording::StopReason::StopAsked); });

    uint32_t failedWrites = 0;
    std::string firstFailure;
    const auto noteFailures = [&](const std::vector<recording::WriteFailure>& failures) {
        for (const recording::WriteFailure& failure : failures)
            if (failedWrites++ == 0)
                firstFailure = terminalText(recording::writeFailureText(failure.framesWritten, failure.sample,
                                                                        failure.result.reason));
    };
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    const auto follow = [&](recording::TickReport report) {
        noteFailures(report.writeFailures);
        if (report.ended)
            loop.quit();
        else
            tick.start(static_cast<int>(std::min<uint32_t>(report.nextTickMs, INT_MAX)));
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] { follow(session.tick()); });
    // Should the X connection break, the toolkit or Xlib ends the process from below the loop: the file
    // is finished first and the report says so.
    finishOnExit(&session, [&settings](const recording::SessionEnd& end) {
        printError("The display went away; the recording ended there and its file was finished.");
        std::printf("%s\n", terminalText(recording::captureReportText(
                                             settings.outputFile, end.end.framesWritten, end.end.soundFrames))
                                .c_str());
        std::fflush(stdout);
    });
    // Sample 0 is taken before the loop runs.
    recording::TickReport first = session.start();
    indicator.show();
    if (!first.ended)
        follow(std::move(first));
    else
        noteFailures(first.writeFailures);
    if (!first.ended) loop.exec();

    finishOnExit(nullptr);
    const recording::SessionEnd end = session.finish();
    noteFailures(end.lateFailures);
    if (auto stop = hookLibrary.find<decltype(EndKBHook)>("EndKBHook")) stop();
    stopShortcut.reset();
    EscapeTarget = nullptr;
    hookLibrary.reset();
    stopRequests.reset();
    indicator.hide();

    const std::string early = recording::earlyEndText(end);
    if (!early.empty()) printError(early);
    if (!end.soundLost.empty()) printError(recording::soundLostText(end.soundLost));
    if (failedWrites > 0)
        printError(std::to_string(failedWrites) + " frame(s) could not be written. The first:\n" +
                   firstFailure);
    if (!end.end.finish.ok()) {
        printError(terminalText(recording::unfinishedFileText(settings.outputFile, end.end.framesWritten,
                                                              end.end.finish.reason)));
        return kExitFailure;
    }
    std::printf("%s\n", terminalText(recording::captureReportText(settings.outputFile, end.end.framesWritten,
                                                                  end.end.soundFrames))
                            .c_str());
    return early.empty() && failedWrites == 0 && end.soundLost.empty() ? kExitSuccess : kExitIncomplete;
}

int stopRecordingInProgress() {
    std::string why;
    switch (stoprequests::requestStop(why)) {
        case stoprequests::Outcome::Stopped:
            return kExitSuccess;
        case stoprequests::Outcome::NothingRunning:
            printError("Nothing is being recorded.");
            return kExitFailure;
        case stoprequests::Outcome::Failed:
            break;
    }
    printError("The recording could not be asked to stop: " + why);
    return kExitFailure;
}

}  // namespace commandline
