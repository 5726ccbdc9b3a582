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
#include "grabreel/app/Application.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingIndicator.h"
#include "grabreel/app/StopSignals.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/Recorder.h"
#include "grabreel/recorder/RecordingControl.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "hookling/hookling.h"
#include "platform/Clock.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"

namespace {

// Set by Esc through the watch library, whose callback carries no context.
bool* EscapeFlag = nullptr;

}  // namespace

extern "C" void OnCommandLineEscape() {
    if (EscapeFlag) *EscapeFlag = true;
}

namespace commandline {

namespace {

void printError(const std::string& text) {
    std::fprintf(stderr, "grabreel: %s\n", text.c_str());
}

// The program's texts break lines with CR LF, as its message boxes do; a terminal wants LF.
std::string terminalText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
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
    if (options.kind == CaptureKind::Follow)
        return platform::Rect{0, 0, options.followWidth, options.followHeight};
    if (options.region) return options.region;
    if (options.kind == CaptureKind::Screen) {
        const platform::Size screen = platform::screenCapture().displaySize();
        return platform::Rect{0, 0, screen.width, screen.height};
    }
    const std::optional<platform::Rect> outer = platform::windowList().outerRect(window);
    const std::optional<platform::Rect> client = platform::windowList().clientRect(window);
    if (!outer || !client) {
        error = "The window " + options.window + " could not be measured; it may have closed.";
        return std::nullopt;
    }
    return platform::Rect{client->left - outer->left, client->top - outer->top, client->right - outer->left,
                          client->bottom - outer->top};
}

// Ends a recording that never started: the capture surface is let go and a file it made is removed,
// as it holds no video.
int failBeforeRecording(RecordingBackend& backend, const CaptureSettings& settings, bool fileMade,
                        const std::string& error) {
    if (!error.empty()) printError(error);
    backend.release();
    if (fileMade) {
        std::error_code ignored;
        std::filesystem::remove(settings.outputFile, ignored);
    }
    return kExitFailure;
}

}  // namespace

std::optional<platform::WindowId> findWindowNamed(const std::string& idOrTitle, std::string& error) {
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
    // The program's message boxes become lines on stderr; a question is answered with going on.
    Application.setMessageBoxObserver([](const MessageBoxRequest& box) {
        printError(terminalText(box.caption + ": " + box.text));
        return (box.flags & MB_YESNO) ? IDYES : IDOK;
    });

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
    if (options.kind == CaptureKind::Window) {
        const std::optional<platform::WindowId> found = findWindowNamed(options.window, error);
        if (!found) {
            printError(error);
            return kExitFailure;
        }
        window = *found;
    }
    const std::optional<platform::Rect> area = captureArea(options, window, error);
    if (!area) {
        printError(error);
        return kExitFailure;
    }

    CaptureSettings settings;
    settings.mode = options.kind == CaptureKind::Follow   ? CaptureMode::FollowMouse
                    : options.kind == CaptureKind::Window ? CaptureMode::Window
                                                          : CaptureMode::EntireScreen;
    settings.targetWindow = window;
    settings.area = *area;
    settings.includeCursor = options.cursor;
    settings.framesPerSecond = options.framesPerSecond;
    settings.outputFile = options.file;
    settings.compressOptions.fccType = streamtypeVIDEO;
    settings.compressOptions.fccHandler = options.codec;
    settings.compressOptions.dwQuality = options.quality;
    settings.compressOptions.dwFlags = AVICOMPRESSF_VALID;
    settings.timeLimitSeconds = options.seconds ? static_cast<uint32_t>(*options.seconds) : 0;
    settings.onWriteFailure = recording::WriteFailureAction::DropFrame;

    AVIFileInit();
    std::unique_ptr<RecordingBackend> backend = makeScreenAviBackend();
    std::unique_ptr<recording::FrameSource> source = backend->prepareSource(settings);
    const std::optional<FrameHeaderBlock> header = BuildFrameHeader(CaptureBitmap);
    if (!source || !header) return failBeforeRecording(*backend, settings, false, {});
    // The file and its streams belong to the sink, not to the wizard's globals.
    std::unique_ptr<recording::FrameSink> sink =
        AviFrameSink::open(settings.outputFile, settings.framesPerSecond, settings.compressOptions,
                           header->data(), header->size(), options.force, error);
    // Nothing is removed here: a file refused as another recording's own must stay as it is.
    if (!sink)
        return failBeforeRecording(*backend, settings, false,
                                   "\"" + settings.outputFile + "\" could not be recorded: " + error);

    recording::Recorder recorder(settings, std::move(source), [] { return platform::millisecondClock(); });
    if (!recorder.allocateFrames()) {
        // The sink's file, never begun, goes with it; what had the name keeps it.
        sink.reset();
        return failBeforeRecording(*backend, settings, false, terminalText(FrameMemoryText));
    }

    bool stopRequested = false;
    QEventLoop loop;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &loop, [&] { stopRequested = true; });

    // Esc anywhere, through the watch library beside the program; without it the other stops remain.
    platform::SharedLibrary hookLibrary = platform::SharedLibrary::load(HookLibraryName);
    EscapeFlag = &stopRequested;
    if (auto start = hookLibrary.find<decltype(StartKBHook)>("StartKBHook"))
        start(hookLibrary.handle(), OnCommandLineEscape);
    else
        printError("Esc will not stop this recording: " + HookLibraryName +
                   " could not be loaded. Stop it with Ctrl+C or the time limit.");

    RecordingIndicator indicator(
        [&recorder] {
            return RecordingProgress{platform::millisecondClock() - recorder.recordStart(),
                                     recorder.framesWritten()};
        },
        [&stopRequested] { stopRequested = true; });

    recorder.start(std::move(sink));
    indicator.show();

    // The limit is read from the clock at each tick: a tick at or past it ends the recording without a
    // frame, so N seconds hold exactly N seconds of positions. (A timer alone raced the tick aimed at the
    // same moment, and Qt's default coarse timer missed by up to 5 %.)
    const int64_t limitMs = int64_t{settings.timeLimitSeconds} * 1000;
    const auto limitReached = [&] {
        return limitMs > 0 && int64_t{platform::millisecondClock() - recorder.recordStart()} >= limitMs;
    };

    uint32_t failedWrites = 0;
    std::string firstFailure;
    const auto noteFailures = [&] {
        while (std::optional<recording::WriteFailure> failure = recorder.takeWriteFailure()) {
            if (failedWrites++ == 0)
                firstFailure = terminalText(
                    writeFailureText(failure->framesWritten, failure->sample, failure->result.reason));
        }
    };
    bool sourceFailed = false;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        noteFailures();
        if (stopRequested || limitReached()) {
            loop.quit();
            return;
        }
        if (recorder.tick() == recording::TickOutcome::SourceFailed) {
            sourceFailed = true;
            loop.quit();
            return;
        }
        tick.start(static_cast<int>(std::min<uint32_t>(recorder.millisecondsToNextSlot(), INT_MAX)));
    });
    // The first copy at the start itself, for position 0.
    tick.start(0);
    loop.exec();

    const recording::RecordingEnd end = recorder.finish();
    noteFailures();
    if (auto stop = hookLibrary.find<decltype(EndKBHook)>("EndKBHook")) stop();
    EscapeFlag = nullptr;
    hookLibrary.reset();
    indicator.hide();
    backend->release();

    if (sourceFailed) printError("The screen could no longer be copied; the recording ended there.");
    if (failedWrites > 0)
        printError(std::to_string(failedWrites) + " frame(s) could not be written. The first:\n" +
                   firstFailure);
    if (!end.finish.ok()) {
        printError(
            terminalText(unfinishedFileText(settings.outputFile, end.framesWritten, end.finish.reason)));
        return kExitFailure;
    }
    std::printf("%s\n", terminalText(captureReportText(settings.outputFile, end.framesWritten)).c_str());
    return kExitSuccess;
}

}  // namespace commandline
