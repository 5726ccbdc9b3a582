// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel --record on a headless Wayland desktop through the ScreenCast portal and PipeWire, with no X
// server anywhere: the picture at every position, the choice kept as a restore token for the next
// recording, a recording whose stream ends under it, Esc bound through the desktop's shortcut portal, and
// one window through a portal that offers windows.
// Files read back with ffprobe and ffmpeg.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/Files.h"
#include "tests/support/WaylandDesktop.h"
#include "tests/wayland/ScreenColours.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::WaylandDesktop;
using namespace screencolours;

class WaylandRecording : public ::testing::Test {
  protected:
    explicit WaylandRecording(std::vector<std::string> shortcutsBackend = {},
                              std::vector<std::string> screenCastBackend = {})
        : desktop_(WaylandDesktop::Options{kWidth, kHeight, std::move(shortcutsBackend),
                                           std::move(screenCastBackend)}) {}

    void SetUp() override { ASSERT_TRUE(desktop_.running()) << desktop_.failure(); }

    std::string file(const std::string& name) const { return desktop_.folder() + "/" + name; }
    std::string tokenFile() const { return desktop_.home() + "/.config/grabreel/screencast-restore-token"; }

    std::unique_ptr<ChildProcess> record(const std::string& avi, int seconds) {
        return desktop_.start({VISTREL_BIN_DIR "/grabreel", "--record", avi, "--screen", "--seconds",
                               std::to_string(seconds), "--fps", "10", "--codec", "raw"},
                              ChildOptions().outputTo(avi + ".out").errorsTo(avi + ".err"));
    }

    // Waits for the file to take its name (at its first frame). wlroots sends the portal a frame only
    // where the screen changed since its last copy, and the portal drops one that finds no buffer free
    // (the stream just starting): a still screen may never send the first picture, as a person would
    // see on sway too. The screen is repainted in two shades of its colour until the picture comes.
    bool waitForFirstFrame(const std::string& avi, ChildProcess& program, const Colour& base = kColours[0]) {
        const auto deadline = Clock::now() + 30s;
        Colour shaded = base;
        shaded.red ^= 1;
        size_t shade = 0;
        while (Clock::now() < deadline && program.running()) {
            desktop_.paint(hex(shade++ % 2 ? base : shaded));
            if (testsupport::waitUntil([&] { return fileExists(avi); }, 200ms)) return true;
        }
        return fileExists(avi);
    }

    // Waits for frames raw frames of this size to be written (the file's size is cheap to read; a reader
    // would go through it all).
    static bool waitForRawFrames(const std::string& avi, int frames, int width, int height) {
        const std::uintmax_t bytes = static_cast<std::uintmax_t>(frames) * width * height * 4;
        return testsupport::waitUntil(
            [&] {
                std::error_code error;
                const std::uintmax_t size = std::filesystem::file_size(avi, error);
                return !error && size >= bytes;
            },
            20s);
    }

    std::string report(const std::string& avi) const {
        return "stdout: " + readFile(avi + ".out") + "\nstderr: " + readFile(avi + ".err") +
               "\nportal: " + desktop_.log("xdg-desktop-portal-wlr").substr(0, 4000);
    }

    // Small enough that raw frames at 10 fps leave a loaded machine room (a quarter of 1280x720).
    static constexpr int kWidth = 640, kHeight = 360;
    WaylandDesktop desktop_;
};

// The background turns red, green and blue a second apart: every position holds a picture, the colours
// come in order, anything else only on a change, and each change lands within a position of the moment
// it was made (the recording's start and the test's clock aligned by one offset for all three).
TEST_F(WaylandRecording, EveryPositionShowsTheScreenOfItsMoment) {
    constexpr int kFps = 10;
    constexpr int kPeriodMs = 1000 / kFps;
    const std::string avi = file("colours.avi");
    std::unique_ptr<ChildProcess> program = record(avi, 4);
    ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi);
    const Clock::time_point start = Clock::now();
    struct Change {
        double sentMs = 0, doneMs = 0;
    };
    std::vector<Change> changes;
    for (int i = 1; i <= 3; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        Change change;
        change.sentMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ASSERT_TRUE(desktop_.paint(hex(kColours[i])));
        change.doneMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        changes.push_back(change);
        // The same colour a shade apart, once the first is shown: a loaded machine's portal now and then
        // loses the one frame a change makes (the stream's own thread test sees it too), and the colour
        // would then first show with the next change. A second frame a moment later keeps it in time.
        Colour shade = kColours[i];
        shade.red ^= 1;
        ASSERT_TRUE(desktop_.paint(hex(shade)));
    }
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi);
    EXPECT_EQ(e2e::decodeErrors(avi), "");

    const std::vector<std::pair<int64_t, int>> colours = middleColours(avi, desktop_.folder());
    // The screen is still for a second between changes: a source that gave pictures only when the screen
    // changed would fill four positions of the forty. A copy that a busy machine (a sanitized program
    // beside other tests) made miss its slot is skipped, not shifted: a few may go.
    ASSERT_GE(colours.size(), 36u) << report(avi);
    ASSERT_LE(colours.size(), 40u) << report(avi);
    // The position where each colour's change shows first.
    std::vector<int64_t> changeAt(std::size(kColours), -1);
    int shown = 0;
    std::string sequence;
    for (size_t i = 0; i < colours.size(); ++i) {
        const auto [position, colour] = colours[i];
        EXPECT_TRUE(i == 0 || position > colours[i - 1].first) << "position " << position << " twice";
        EXPECT_LT(position, 40);
        sequence += colour < 0 ? "?" : std::string(1, kColours[colour].name[0]);
        if (colour < 0) {
            ADD_FAILURE() << "position " << position << " shows none of the colours";
            continue;
        }
        EXPECT_GE(colour, shown) << "position " << position << " goes back to " << kColours[colour].name;
        EXPECT_LE(colour, shown + 1) << "position " << position << " skips a colour";
        if (colour > shown && changeAt[static_cast<size_t>(colour)] < 0)
            changeAt[static_cast<size_t>(colour)] = position;
        shown = std::max(shown, colour);
    }
    EXPECT_EQ(shown, 3) << "the last colour never recorded";
    SCOPED_TRACE("colours by position: " + sequence);
    // Each change's first position less the moment it was sent: one offset (the recording's first sample
    // before the file took its name) for all, within a position either way, plus the time the change
    // itself took.
    double lowest = 1e9, highest = -1e9, longest = 0;
    for (size_t i = 1; i < std::size(kColours); ++i) {
        ASSERT_GE(changeAt[i], 0) << kColours[i].name << " never recorded";
        const double offset = static_cast<double>(changeAt[i] * kPeriodMs) - changes[i - 1].sentMs;
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
        longest = std::max(longest, changes[i - 1].doneMs - changes[i - 1].sentMs);
    }
    EXPECT_LE(highest - lowest, 2 * kPeriodMs + longest) << "a change landed off its moment";
}

// The first recording keeps the portal's token; the next starts from it (the portal restores the choice).
// A token the portal does not know brings the choice back and is replaced by the one the portal gives.
TEST_F(WaylandRecording, TheNextRecordingStartsFromTheKeptChoice) {
    struct Case {
        const char* name;
        bool plantUnknownToken;
        bool restored;
    };
    const Case cases[] = {{"first", false, false}, {"second", false, true}, {"unknown-token", true, false}};
    std::string previousToken;
    size_t restoredBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plantUnknownToken) {
            std::ofstream(tokenFile()) << "0f0f0f0f-no-such-token\n";
            previousToken = "0f0f0f0f-no-such-token";
        }
        const std::string avi = file(std::string(c.name) + ".avi");
        std::unique_ptr<ChildProcess> program = record(avi, 1);
        ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi);
        ASSERT_EQ(program->waitForExit(30s), 0) << report(avi);
        const std::vector<int64_t> positions = e2e::picturePositions(avi);
        EXPECT_GE(positions.size(), 8u) << "positions of a still screen left empty";
        const std::string token = readFile(tokenFile());
        EXPECT_FALSE(token.empty());
        if (c.plantUnknownToken) {
            EXPECT_NE(token, previousToken + "\n");
        }
        previousToken = token.substr(0, token.find('\n'));
        // The portal logs each restore it makes.
        const std::string log = desktop_.log("xdg-desktop-portal-wlr");
        size_t restored = 0;
        for (size_t at = log.find("restoring session from data"); at != std::string::npos;
             at = log.find("restoring session from data", at + 1))
            ++restored;
        EXPECT_EQ(restored > restoredBefore, c.restored) << report(avi);
        restoredBefore = restored;
    }
}

// A region is the monitor's stream cut in pixels; a rectangle that follows the pointer needs the
// pointer's place, which this desktop's portal does not give (no cursor metadata), and a window needs a
// portal that shares windows, which this one does not: refused, not faked.
TEST_F(WaylandRecording, RegionIsCutFromTheScreenAndWhatThePortalLacksIsRefused) {
    ASSERT_TRUE(desktop_.paint(hex(kColours[1])));
    struct Case {
        const char* name;
        std::vector<std::string> capture;
        int exitCode;
        std::string size;  // width=...\nheight=... of the recorded stream, when one is made
        std::string message;
    };
    const Case cases[] = {
        {"region", {"--region", "100,50,320,240"}, 0, "width=320\nheight=240", ""},
        {"follow", {"--follow", "320x240"}, 1, "", "does not tell where the pointer is"},
        {"window",
         {"--window", "Terminal"},
         1,
         "",
         "This desktop shares whole screens only, not single windows."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string avi = file(std::string(c.name) + ".avi");
        std::vector<std::string> argv = {
            VISTREL_BIN_DIR "/grabreel", "--record", avi, "--seconds", "1", "--fps", "10", "--codec", "raw"};
        argv.insert(argv.end(), c.capture.begin(), c.capture.end());
        std::unique_ptr<ChildProcess> program =
            desktop_.start(argv, ChildOptions().outputTo(avi + ".out").errorsTo(avi + ".err"));
        // The portal's session starts (the first picture) before the pointer is asked for.
        const bool recorded = waitForFirstFrame(avi, *program, kColours[1]);
        if (c.exitCode == 0) {
            ASSERT_TRUE(recorded) << report(avi);
        }
        ASSERT_EQ(program->waitForExit(30s), c.exitCode) << report(avi);
        if (!c.message.empty()) {
            EXPECT_NE(readFile(avi + ".err").find(c.message), std::string::npos) << report(avi);
            EXPECT_FALSE(fileExists(avi));
            continue;
        }
        EXPECT_NE(e2e::probe(avi).find(c.size), std::string::npos) << e2e::probe(avi);
        const std::vector<std::pair<int64_t, int>> colours = middleColours(avi, desktop_.folder());
        ASSERT_GE(colours.size(), 8u);
        // Red throughout (its two shades alike).
        for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(colours[i].second, 1) << "position " << i;
    }
}

// Where Esc cannot reach the program, grabreel --stop (for a key bound in the desktop) ends the
// recording as Esc would: a whole file and the usual report.
TEST_F(WaylandRecording, GrabreelStopEndsTheRecording) {
    const std::string avi = file("stopped.avi");
    std::unique_ptr<ChildProcess> program = record(avi, 600);
    ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi);
    const testsupport::CommandResult asked = desktop_.run({VISTREL_BIN_DIR "/grabreel", "--stop"});
    EXPECT_EQ(asked.exitCode, 0) << asked.out << asked.err;
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi);
    EXPECT_NE(readFile(avi + ".out").find("AVI file captured"), std::string::npos) << report(avi);
    // sway's portal has no GlobalShortcuts back end: Esc cannot be bound.
    EXPECT_NE(readFile(avi + ".err")
                  .find("Esc will not stop this recording: a Wayland desktop keeps key presses from other "
                        "programs. This desktop offers no shortcut portal to bind Esc through. Stop it with "
                        "grabreel --stop"),
              std::string::npos)
        << report(avi);
    const e2e::Completeness whole = e2e::completeness(avi);
    EXPECT_GE(whole.packets, 1) << whole.details;
    // Positions a loaded machine left empty are chunks without a picture: counted in the header.
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");
}

// The desktop stops sharing in the middle (its portal back end gone): the recording ends there, the
// file is finished and whole, and the report says why.
TEST_F(WaylandRecording, TheStreamEndingMidRecordingFinishesTheFile) {
    const std::string avi = file("cut.avi");
    std::unique_ptr<ChildProcess> program = record(avi, 600);
    ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi);
    ASSERT_TRUE(waitForRawFrames(avi, 5, kWidth, kHeight)) << report(avi);
    ASSERT_TRUE(desktop_.stop("xdg-desktop-portal-wlr"));
    EXPECT_EQ(program->waitForExit(30s), 3) << report(avi);
    const std::string errors = readFile(avi + ".err");
    EXPECT_NE(errors.find("The recording ended there."), std::string::npos) << errors;
    EXPECT_NE(readFile(avi + ".out").find("AVI file captured"), std::string::npos) << report(avi);
    const e2e::Completeness whole = e2e::completeness(avi);
    EXPECT_GE(whole.packets, 5) << whole.details;
    // Positions a loaded machine left empty are chunks without a picture: counted in the header.
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");
}

// The desktop's shortcut portal served by the test's own back end, as KDE Plasma's or GNOME's would serve
// it; sway's has none.
class WaylandShortcut : public WaylandRecording {
  protected:
    WaylandShortcut() : WaylandRecording({VISTREL_SHORTCUTS_BACKEND}) {}

    std::string backendLog() const { return "\nshortcuts back end: " + desktop_.log("shortcuts-backend"); }
};

// Esc bound through the portal stops the recording as Esc does: the program says so at the start, and a
// press ends it with a whole file and the usual report, naming the stop; the desktop's session ends with
// the recording.
TEST_F(WaylandShortcut, EscBoundThroughThePortalStopsTheRecording) {
    const std::string avi = file("esc.avi");
    // Far beyond the wait below: only the press can end it in time.
    std::unique_ptr<ChildProcess> program = record(avi, 600);
    ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi) << backendLog();
    // Said before the first picture is taken.
    ASSERT_NE(readFile(avi + ".err")
                  .find("Press Escape to stop this recording (bound through the desktop's shortcut portal), "
                        "or stop it with grabreel --stop"),
              std::string::npos)
        << report(avi) << backendLog();
    const testsupport::CommandResult pressed =
        desktop_.callShortcutsBackend("Activate", "string:stop-recording");
    EXPECT_NE(pressed.out.find("uint32 1"), std::string::npos) << pressed.out << pressed.err << backendLog();
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi) << backendLog();
    EXPECT_NE(readFile(avi + ".err").find("The desktop's shortcut asked to stop the recording."),
              std::string::npos)
        << report(avi);
    EXPECT_NE(readFile(avi + ".out").find("AVI file captured"), std::string::npos) << report(avi);
    const e2e::Completeness whole = e2e::completeness(avi);
    EXPECT_GE(whole.packets, 1) << whole.details;
    // Positions a loaded machine left empty are chunks without a picture: counted in the header.
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");
    // The front end passes the session's end on to the back end once the program closed it or left.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return desktop_.log("shortcuts-backend").find("closed ") != std::string::npos; }, 10s))
        << backendLog();
}

// A desktop that fails to bind the key: the program says so with the portal's reason, and the other
// stops remain (here the time limit).
TEST_F(WaylandShortcut, RefusedBindingKeepsTheOtherStops) {
    const testsupport::CommandResult refusing = desktop_.callShortcutsBackend("SetBindAnswer", "uint32:2");
    ASSERT_EQ(refusing.exitCode, 0) << refusing.out << refusing.err << backendLog();
    const std::string avi = file("refused.avi");
    std::unique_ptr<ChildProcess> program = record(avi, 1);
    ASSERT_TRUE(waitForFirstFrame(avi, *program)) << report(avi) << backendLog();
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi) << backendLog();
    EXPECT_NE(readFile(avi + ".err")
                  .find("Esc will not stop this recording: a Wayland desktop keeps key presses from other "
                        "programs. The desktop's shortcut portal could not bind the key. Stop it with "
                        "grabreel --stop"),
              std::string::npos)
        << report(avi) << backendLog();
    EXPECT_NE(readFile(avi + ".out").find("AVI file captured"), std::string::npos) << report(avi);
}

// A ScreenCast portal that offers windows, served by the test's own back end as GNOME's or KDE Plasma's
// would serve it (sway's offers whole outputs only). Its window is a picture of its own size, painted
// through the back end's test interface; its monitor is the size of the output.
class WaylandWindow : public WaylandRecording {
  protected:
    WaylandWindow() : WaylandRecording({}, {VISTREL_SCREENCAST_BACKEND}) {}

    std::unique_ptr<ChildProcess> recordWindow(const std::string& avi, int seconds) {
        return desktop_.start({VISTREL_BIN_DIR "/grabreel", "--record", avi, "--window", "Terminal",
                               "--seconds", std::to_string(seconds), "--fps", "10", "--codec", "raw"},
                              ChildOptions().outputTo(avi + ".out").errorsTo(avi + ".err"));
    }
    bool paintWindow(const Colour& colour) {
        const testsupport::CommandResult painted =
            desktop_.callScreenCastBackend("Paint", "string:" + hex(colour));
        return painted.exitCode == 0 && painted.out.find("uint32 0") == std::string::npos;
    }
    std::string backendLog() const { return "\nscreencast back end: " + desktop_.log("screencast-backend"); }
    bool movePointer(int x, int y) {
        return desktop_
                   .callScreenCastBackend("MovePointer",
                                          "int32:" + std::to_string(x) + " int32:" + std::to_string(y))
                   .exitCode == 0;
    }

    // The back end's window, smaller than the output so that a recording of the screen would show.
    static constexpr int kWindowWidth = 640, kWindowHeight = 400;
};

// --window records the window the dialog picks, from its own picture: its size, every position, its
// colours in the order painted. The name given is not looked up, and the choice is not kept.
TEST_F(WaylandWindow, TheWindowIsRecordedFromItsOwnPicture) {
    const std::string avi = file("window.avi");
    std::unique_ptr<ChildProcess> program = recordWindow(avi, 3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileExists(avi) || !program->running(); }, 30s))
        << report(avi) << backendLog();
    ASSERT_TRUE(fileExists(avi)) << report(avi) << backendLog();
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= 2; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        ASSERT_TRUE(paintWindow(kColours[i])) << backendLog();
    }
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi) << backendLog();
    EXPECT_NE(
        readFile(avi + ".err").find("the desktop's dialog chooses the window; \"Terminal\" is not looked up"),
        std::string::npos)
        << report(avi);
    // The portal was asked for a window (source type 2), not the screen.
    EXPECT_NE(desktop_.callScreenCastBackend("LastSourceTypes", "").out.find("uint32 2"), std::string::npos)
        << backendLog();
    const std::string size =
        "width=" + std::to_string(kWindowWidth) + "\nheight=" + std::to_string(kWindowHeight);
    EXPECT_NE(e2e::probe(avi).find(size), std::string::npos) << e2e::probe(avi);
    EXPECT_EQ(e2e::decodeErrors(avi), "");

    const std::vector<std::pair<int64_t, int>> colours = middleColours(avi, desktop_.folder());
    // A copy that a busy machine made miss its slot is skipped, not shifted: a few may go.
    ASSERT_GE(colours.size(), 27u) << report(avi);
    int shown = 0;
    std::string sequence;
    for (const auto& [position, colour] : colours)
        sequence += colour < 0 ? "?" : std::string(1, kColours[colour].name[0]);
    SCOPED_TRACE("colours by position: " + sequence);
    for (const auto& [position, colour] : colours) {
        ASSERT_GE(colour, 0) << "position " << position << " shows none of the colours";
        EXPECT_GE(colour, shown) << "position " << position << " goes back";
        shown = std::max(shown, colour);
    }
    EXPECT_EQ(shown, 2) << "green never recorded";
    // Windows come and go: each run of the program asks the dialog again.
    EXPECT_FALSE(fileExists(tokenFile()));
}

// The desktop stops sharing the window (or the window closes): the recording ends there with a finished
// file and says why. A refused dialog records nothing and says so.
TEST_F(WaylandWindow, SharingStoppedOrRefusedIsReported) {
    const std::string avi = file("stopped.avi");
    std::unique_ptr<ChildProcess> program = recordWindow(avi, 600);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileExists(avi) || !program->running(); }, 30s))
        << report(avi) << backendLog();
    ASSERT_TRUE(waitForRawFrames(avi, 5, kWindowWidth, kWindowHeight)) << report(avi);
    EXPECT_NE(desktop_.callScreenCastBackend("EndSessions", "").out.find("uint32 1"), std::string::npos)
        << backendLog();
    EXPECT_EQ(program->waitForExit(30s), 3) << report(avi);
    const std::string errors = readFile(avi + ".err");
    EXPECT_NE(errors.find("The desktop stopped sharing the window."), std::string::npos) << errors;
    EXPECT_NE(errors.find("The recording ended there."), std::string::npos) << errors;
    const e2e::Completeness whole = e2e::completeness(avi);
    EXPECT_GE(whole.packets, 5) << whole.details;
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");

    const testsupport::CommandResult refusing = desktop_.callScreenCastBackend("SetStartAnswer", "uint32:1");
    ASSERT_EQ(refusing.exitCode, 0) << refusing.out << refusing.err << backendLog();
    const std::string refusedAvi = file("refused.avi");
    std::unique_ptr<ChildProcess> refused = recordWindow(refusedAvi, 1);
    EXPECT_EQ(refused->waitForExit(30s), 1) << report(refusedAvi) << backendLog();
    EXPECT_NE(readFile(refusedAvi + ".err").find("Sharing a window was refused in the desktop's dialog."),
              std::string::npos)
        << report(refusedAvi);
    EXPECT_FALSE(fileExists(refusedAvi));
}

// This portal gives the pointer's place and the cursor's image as metadata (as GNOME's and KDE Plasma's
// do): the rectangle follows the pointer over the screen, held inside it, and --cursor draws the image
// where the pointer is. The back end's cursor is a 16 x 16 white square with its hotspot at its corner.
TEST_F(WaylandWindow, TheRectangleFollowsThePointerTheMetadataGives) {
    // Near the screen's top-left corner the rectangle lies at the corner, the cursor 10 pixels in; near
    // the bottom-right (the back end's screen is 1280x720) the rectangle lies at 960,480 and the cursor
    // at 310,230 in it.
    ASSERT_TRUE(movePointer(10, 10)) << backendLog();
    const std::string avi = file("follow.avi");
    std::unique_ptr<ChildProcess> program =
        desktop_.start({VISTREL_BIN_DIR "/grabreel", "--record", avi, "--follow", "320x240", "--cursor",
                        "--seconds", "3", "--fps", "10", "--codec", "raw"},
                       ChildOptions().outputTo(avi + ".out").errorsTo(avi + ".err"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileExists(avi) || !program->running(); }, 30s))
        << report(avi) << backendLog();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_until(start + 1500ms);
    ASSERT_TRUE(movePointer(1270, 710)) << backendLog();
    ASSERT_EQ(program->waitForExit(30s), 0) << report(avi) << backendLog();
    EXPECT_NE(e2e::probe(avi).find("width=320\nheight=240"), std::string::npos) << e2e::probe(avi);

    const auto white = [](const Rgb& c) { return c.red > 215 && c.green > 215 && c.blue > 215; };
    const auto black = [](const Rgb& c) { return c.red < 40 && c.green < 40 && c.blue < 40; };
    const std::vector<std::pair<int64_t, Rgb>> corner = pictureColours(avi, desktop_.folder(), 12, 12);
    const std::vector<std::pair<int64_t, Rgb>> far = pictureColours(avi, desktop_.folder(), 311, 231);
    ASSERT_EQ(corner.size(), far.size());
    ASSERT_GE(corner.size(), 27u) << report(avi);
    // "1": the cursor near the corner, "2": near the far edge; anything else is a fault.
    std::string sequence;
    for (size_t i = 0; i < corner.size(); ++i) {
        const Rgb& a = corner[i].second;
        const Rgb& b = far[i].second;
        sequence += white(a) && black(b) ? '1' : black(a) && white(b) ? '2' : '?';
    }
    SCOPED_TRACE("cursor by position: " + sequence);
    EXPECT_EQ(sequence.find('?'), std::string::npos);
    const size_t moved = sequence.find('2');
    ASSERT_NE(moved, std::string::npos) << "the rectangle never followed the pointer";
    EXPECT_GE(moved, 5u);
    EXPECT_EQ(sequence.find('1', moved), std::string::npos) << "the rectangle went back";
    EXPECT_GE(sequence.size() - moved, 5u);
}

}  // namespace
