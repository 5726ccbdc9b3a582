// SPDX-License-Identifier: GPL-2.0-or-later
// The real grabreel with the real libhookling.so, driven from outside through all five steps with the
// keyboard and the mouse, on a display of its own with a window manager; the AVI read back by ffmpeg.
// The report's exact text is checked in process (RecordingInProcessTest); here it is seen as the box
// that the program shows before it ends with code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <memory>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::waitUntil;
namespace wizard = e2e::wizard;
constexpr int kScreenWidth = e2e::kSmallScreenWidth, kScreenHeight = e2e::kSmallScreenHeight;

enum class Ending { Escape, TimeLimit, WindowCloses, Terminate, Interrupt, TrayIcon };
// Qt's own event loop (QT_NO_GLIB=1) instead of GLib's: the watch's Esc must reach the program on both.
enum class Loop { Glib, QtOwn };
struct Case {
    Ending ending;
    Loop loop;
    int fps = 10;
    int seconds = 60;  // the time limit; the other endings come well before it
};

class RecordingEndToEnd : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        display = e2e::useSmallDisplay();
        temporary = std::make_unique<testsupport::TemporaryFolder>("recording-e2e-bin-");
        ASSERT_FALSE(temporary->path().empty());
        folder = temporary->path();
        file = (folder / "take.avi").string();
        pattern = e2e::showTimePattern();
        ASSERT_TRUE(pattern);
    }
    void TearDown() override {
        program.reset();
        pattern.reset();
        temporary.reset();
    }

    int mainHeight() const {
        const auto main = e2e::mainWindowOf(program->pid());
        return main ? main->height : -1;
    }
    bool nextUntilHeight(int height) { return wizard::nextUntilHeight(program->pid(), height); }
    bool clickOn(unsigned long window, const char* control) {
        const wizard::Point at = wizard::controlPoint(control);
        return e2e::clickAt(window, at.x, at.y);
    }
    static bool focusedDialog() {
        const auto dialog = e2e::findDialog();
        return dialog && e2e::hasFocus(dialog->id);
    }
    bool chooseFromList(unsigned long window, const char* control, const std::string& typed) {
        const wizard::Point at = wizard::controlPoint(control);
        return e2e::chooseFromList(window, at.x, at.y, typed);
    }

    std::string display;
    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    fs::path folder;
    std::string file;
    std::unique_ptr<testsupport::ChildProcess> pattern;
    std::unique_ptr<testsupport::ChildProcess> program;
};

TEST_P(RecordingEndToEnd, RecordsThroughTheWizardAndEndsWithTheReport) {
    const Ending ending = GetParam().ending;
    const bool windowMode = ending == Ending::WindowCloses;
    const int stopSignal = ending == Ending::Terminate ? SIGTERM : ending == Ending::Interrupt ? SIGINT : 0;
    // The tray icon's Stop: under an XEmbed system tray, where one is installed.
    std::unique_ptr<testsupport::ChildProcess> tray;
    if (ending == Ending::TrayIcon) {
        if (!fs::exists("/usr/bin/trayer")) GTEST_SKIP() << "trayer (an XEmbed system tray) is not installed";
        tray = std::make_unique<testsupport::ChildProcess>(
            "/usr/bin/trayer",
            std::vector<std::string>{"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                     "--width", "64", "--heighttype", "pixel", "--height", "32"});
        ASSERT_TRUE(waitUntil(e2e::systemTrayRunning));
    }
    std::vector<std::string> environment;
    if (GetParam().loop == Loop::QtOwn) environment.push_back("QT_NO_GLIB=1");
    program = std::make_unique<testsupport::ChildProcess>(VISTREL_BIN_DIR "/grabreel",
                                                          std::vector<std::string>{}, environment);
    ASSERT_TRUE(waitUntil([&] { return mainHeight() == wizard::stepHeight(wizard::kStep1); }))
        << "the wizard did not show";
    const unsigned long main = e2e::mainWindowOf(program->pid())->id;
    ASSERT_TRUE(waitUntil([&] { return e2e::hasFocus(main); }))
        << "the window manager did not focus the wizard";

    // Step 1: what to capture and the rate.
    if (windowMode) {
        ASSERT_TRUE(wizard::chooseRadio(main, "SpecRBtn"));
    }
    const int fps = GetParam().fps;
    ASSERT_TRUE(chooseFromList(main, "FPSCombo", std::to_string(fps)));
    if (windowMode) {
        // Step 2: the pattern window, its client area.
        ASSERT_TRUE(nextUntilHeight(wizard::stepHeight(wizard::kWindowBox)));
        ASSERT_TRUE(chooseFromList(main, "WindCombo", "Time"));
    }
    // Step 3: the output file, through the save dialog.
    ASSERT_TRUE(nextUntilHeight(wizard::stepHeight(wizard::kOutputFile)));
    ASSERT_TRUE(clickOn(main, "BrowseBtn"));
    ASSERT_TRUE(waitUntil(focusedDialog));
    ASSERT_TRUE(e2e::enterFileName(file));
    ASSERT_TRUE(waitUntil([] { return !e2e::findDialog().has_value(); }));
    // Step 4 (once the choice is taken): the compressor dialog, its default choice. Nothing has the
    // file's name until the recording begins.
    ASSERT_TRUE(nextUntilHeight(wizard::stepHeight(wizard::kCompressor)));
    EXPECT_FALSE(fs::exists(file)) << "the file takes its name when the recording begins";
    ASSERT_TRUE(e2e::pressKeys("alt+c"));
    ASSERT_TRUE(waitUntil(focusedDialog));
    ASSERT_TRUE(e2e::pressKeys("Return"));
    ASSERT_TRUE(waitUntil([] { return !e2e::findDialog().has_value(); }));
    // Step 5: the time limit, then Start.
    ASSERT_TRUE(nextUntilHeight(wizard::stepHeight(wizard::kEnding)));
    ASSERT_TRUE(clickOn(main, "SecondsSpinEdit"));
    ASSERT_TRUE(e2e::pressKeys("ctrl+a"));
    ASSERT_TRUE(e2e::typeText(std::to_string(GetParam().seconds)));
    ASSERT_TRUE(e2e::pressKeys("alt+s"));
    ASSERT_TRUE(waitUntil([&] { return mainHeight() < 0; })) << "the window did not hide at Start";

    const auto target = e2e::findWindow("Time pattern");
    ASSERT_TRUE(target);
    const int patternX = windowMode ? 0 : target->rootX, patternY = windowMode ? 0 : target->rootY;
    if (ending != Ending::TimeLimit) {
        // Some frames in, then Esc into the pattern's window, or that window closed.
        // Eight uncompressed 32-bit frames.
        const uintmax_t enough = 8u * 4u * (windowMode ? 352u * 128u : 1u * kScreenWidth * kScreenHeight);
        // The file has its name from the first frame on.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::error_code missing;
                const uintmax_t size = fs::file_size(file, missing);
                return !missing && size > enough;
            },
            std::chrono::seconds(20)));
        if (ending == Ending::Escape) {
            e2e::focusWindow(target->id);
            ASSERT_TRUE(e2e::pressKeys("Escape"));
        } else if (ending == Ending::TrayIcon) {
            unsigned long icon = 0;
            ASSERT_TRUE(waitUntil([&] { return (icon = e2e::findWindowOfClass("vistrel")) != 0; }))
                << "no tray icon while recording";
            ASSERT_TRUE(e2e::clickAt(icon, 4, 4));
        } else if (stopSignal) {
            ASSERT_EQ(::kill(program->pid(), stopSignal), 0);
        } else {
            pattern.reset();
        }
    }

    if (stopSignal) {
        // The session is going away: the file is finished, no box is shown, and the status names the signal.
        EXPECT_EQ(program->waitForExit(), 128 + stopSignal);
        EXPECT_FALSE(e2e::findWindow("Vistrel", true));
        const e2e::Completeness whole = e2e::completeness(file);
        EXPECT_GT(whole.headerFrames, 0) << whole.details;
        EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
        EXPECT_EQ(whole.decodeErrors, "") << whole.details;
        EXPECT_EQ(e2e::timeMismatch(e2e::decodeTimePattern(file, patternX, patternY), fps), "");
        return;
    }

    // The report: an information box titled "Vistrel"; OK ends the program with code 0. A time limit
    // runs its course first.
    std::optional<e2e::WindowInfo> box;
    const int bound = 10 + (ending == Ending::TimeLimit ? GetParam().seconds : 0);
    ASSERT_TRUE(waitUntil([&] { return (box = e2e::findWindow("Vistrel", true)).has_value(); },
                          std::chrono::seconds(bound)));
    e2e::focusWindow(box->id);
    ASSERT_TRUE(e2e::pressKeys("Return"));
    EXPECT_EQ(program->waitForExit(), 0);

    const std::string streams = e2e::probe(file);
    EXPECT_NE(streams.find("r_frame_rate=" + std::to_string(fps) + "/1"), std::string::npos) << streams;
    if (!windowMode) {
        EXPECT_NE(streams.find("width=640"), std::string::npos) << streams;
        EXPECT_NE(streams.find("height=480"), std::string::npos) << streams;
    }
    const auto frames = e2e::decodeTimePattern(file, patternX, patternY);
    ASSERT_GE(frames.size(), 5u) << streams;
    EXPECT_EQ(frames.front().sample, 0) << "sample 0 is in every file";
    if (ending != Ending::WindowCloses) {
        // A time limit reached before the last positions were copied (a busy machine) ends with the last
        // picture again at the limit's last position: its time is that of the picture before it.
        auto timed = frames;
        if (ending == Ending::TimeLimit && timed.size() >= 2 && timed.back().shownMs &&
            timed.back().shownMs == timed[timed.size() - 2].shownMs)
            timed.pop_back();
        EXPECT_EQ(e2e::timeMismatch(timed, fps), "");
    }
    if (ending == Ending::TimeLimit) {
        // N seconds at F frames per second hold samples 0 to N*F-1; a late last tick may miss the end.
        const int last = GetParam().seconds * fps - 1;
        EXPECT_LE(frames.back().sample, last);
        EXPECT_GE(frames.back().sample, last - 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RecordingEndToEnd,
    testing::Values(Case{Ending::Escape, Loop::Glib}, Case{Ending::Escape, Loop::QtOwn},
                    Case{Ending::TimeLimit, Loop::Glib, 15, 4}, Case{Ending::TimeLimit, Loop::Glib, 30, 10},
                    Case{Ending::WindowCloses, Loop::Glib}, Case{Ending::Terminate, Loop::Glib},
                    Case{Ending::Interrupt, Loop::Glib}, Case{Ending::TrayIcon, Loop::Glib}),
    [](const testing::TestParamInfo<Case>& param) {
        const std::string loop = param.param.loop == Loop::QtOwn ? "OnQtOwnLoop" : "";
        switch (param.param.ending) {
            case Ending::Escape:
                return "Escape" + loop;
            case Ending::TimeLimit:
                return "TimeLimit" + std::to_string(param.param.seconds) + "sAt" +
                       std::to_string(param.param.fps) + loop;
            case Ending::Terminate:
                return "Sigterm" + loop;
            case Ending::Interrupt:
                return "Sigint" + loop;
            case Ending::TrayIcon:
                return "TrayIcon" + loop;
            default:
                return "WindowCloses" + loop;
        }
    });

// A stop signal with no recording running ends the program at once, with the signal's status.
TEST_F(RecordingEndToEnd, AStopSignalInTheWizardEndsTheProgramWithItsStatus) {
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal);
        program = std::make_unique<testsupport::ChildProcess>(VISTREL_BIN_DIR "/grabreel",
                                                              std::vector<std::string>{});
        ASSERT_TRUE(waitUntil([&] { return mainHeight() == wizard::stepHeight(wizard::kStep1); }))
            << "the wizard did not show";
        ASSERT_EQ(::kill(program->pid(), stopSignal), 0);
        EXPECT_EQ(program->waitForExit(std::chrono::seconds(5)), 128 + stopSignal);
        EXPECT_FALSE(fs::exists(file)) << "no file was chosen, none is made";
    }
}

}  // namespace
