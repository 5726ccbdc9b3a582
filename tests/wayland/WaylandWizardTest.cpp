// SPDX-License-Identifier: GPL-2.0-or-later
// The real grabreel's wizard on a headless Wayland desktop, driven with the keyboard only (wtype: the
// desktop has no pointer), with no X server anywhere: the entire screen recorded through the ScreenCast
// portal while the screen changes colour, the file read back with ffmpeg. The wizard's window is followed
// through sway's tree: its height tells the step, its focus where the keys go.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ProgramDriver.h"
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
namespace wizard = e2e::wizard;

// A window of the program as sway shows it.
struct View {
    std::string title;
    int width = 0, height = 0;
    bool focused = false;
};

void collectViews(const QJsonObject& node, qint64 pid, std::vector<View>& views) {
    if (node.value(QStringLiteral("pid")).toInteger(-1) == pid) {
        const QJsonObject rect = node.value(QStringLiteral("window_rect")).toObject();
        views.push_back({node.value(QStringLiteral("name")).toString().toStdString(),
                         rect.value(QStringLiteral("width")).toInt(),
                         rect.value(QStringLiteral("height")).toInt(),
                         node.value(QStringLiteral("focused")).toBool()});
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            collectViews(child.toObject(), pid, views);
}

class WaylandWizard : public ::testing::Test {
  protected:
    explicit WaylandWizard(std::vector<std::string> shortcutsBackend = {},
                           std::vector<std::string> screenCastBackend = {})
        : desktop_(WaylandDesktop::Options{kWidth, kHeight, std::move(shortcutsBackend),
                                           std::move(screenCastBackend)}) {}

    void SetUp() override {
        ASSERT_TRUE(desktop_.running()) << desktop_.failure();
        ASSERT_TRUE(testsupport::haveProgram("wtype")) << "wtype is not installed (scripts/install-deps)";
        // A virtual keyboard held for the whole test: each wtype's own goes when it ends, and with the
        // seat's last keyboard gone a program drops its keyboard; keys sent while it makes a new one
        // would be lost.
        keyboard_ = desktop_.start({"wtype", "-s", "3600000"});
    }

    std::vector<View> views() const {
        const std::string tree = desktop_.swaymsgReply({"-t", "get_tree"});
        std::vector<View> found;
        collectViews(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object(), program_->pid(),
                     found);
        return found;
    }
    // The wizard's window: the program's view titled so, when it shows.
    std::optional<View> mainView() const {
        for (const View& view : views())
            if (view.title == "Vistrel") return view;
        return std::nullopt;
    }
    bool waitForStep(const std::string& box) {
        const int height = wizard::stepHeight(box);
        return testsupport::waitUntil([&] {
            const std::optional<View> main = mainView();
            return main && main->height == height && main->focused;
        });
    }
    // A dialog of the program (any view but the wizard) has the keyboard.
    bool waitForFocusedDialog() {
        return testsupport::waitUntil([&] {
            for (const View& view : views())
                if (view.focused && view.title != "Vistrel") return true;
            return false;
        });
    }
    bool waitForNoDialog() {
        return testsupport::waitUntil([&] { return views().size() == 1; });
    }

    // Keys through the desktop's virtual keyboard, as wtype takes them: "-k", "Tab"; "-M", "alt", "n",
    // "-m", "alt"; or text.
    bool keys(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"wtype"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return desktop_.run(argv).exitCode == 0;
    }
    bool alt(const std::string& letter) { return keys({"-M", "alt", letter, "-m", "alt"}); }

    enum class Target { EntireScreen, Window };

    // Step 1 to Start with keys alone, recording the entire screen (or the window the portal's dialog
    // picks) at 10 per second into the folder's file name, with the default compressor, for the time
    // limit given.
    void driveToStart(const std::string& name, int seconds, Target target = Target::EntireScreen) {
        avi_ = desktop_.folder() + "/" + name;
        // In a sanitized build the toolkit's Wayland plugins are unloaded before the leak check runs, so
        // what they keep for the process's life shows from an unknown module that no suppression can
        // name; the program's own leaks are checked by the X11 wizard tests.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
        program_ = desktop_.start(
            {VISTREL_BIN_DIR "/grabreel"},
            ChildOptions().outputTo(avi_ + ".out").errorsTo(avi_ + ".err").environment({noLeakCheck}));
        // The wizard asks the portal for the screen's size before it shows; a still screen may send no
        // first picture, so the background changes shade until the window comes.
        const auto deadline = Clock::now() + 30s;
        for (int shade = 0; Clock::now() < deadline && program_->running() && !mainView(); ++shade) {
            desktop_.setBackground(shade % 2 ? "#000000" : "#010000");
            testsupport::waitUntil([&] { return mainView().has_value(); }, 300ms);
        }
        ASSERT_TRUE(waitForStep(wizard::kStep1)) << report();

        // Focus starts on the checked "Entire screen"; Down passes to the next choice that can be taken:
        // "A specific window" where the portal shares windows, none on sway's.
        ASSERT_TRUE(keys({"-k", "Down"}));
        ASSERT_TRUE(keys({"-k", "Tab", "-k", "Tab"}));  // past "Include mouse cursor" to the rate
        ASSERT_TRUE(keys({"1"}));                       // 10 per second
        ASSERT_TRUE(alt("n"));
        if (target == Target::Window) {
            // Past Refresh and "Client area" to the list, whose one entry opens the desktop's dialog.
            ASSERT_TRUE(waitForStep(wizard::kWindowBox)) << report();
            ASSERT_TRUE(keys({"-k", "Tab", "-k", "Tab", "-k", "Down"}));
            ASSERT_TRUE(alt("n"));
        }
        // The entire screen goes straight to the output file.
        ASSERT_TRUE(waitForStep(wizard::kOutputFile)) << report();

        // Each step begins with the keyboard at its first control: the file's name, then Browse.
        ASSERT_TRUE(keys({"-k", "Tab", "-k", "space"}));
        ASSERT_TRUE(waitForFocusedDialog()) << report();
        ASSERT_TRUE(keys({avi_}));
        ASSERT_TRUE(keys({"-k", "Return"}));
        ASSERT_TRUE(waitForNoDialog()) << report();
        EXPECT_FALSE(fileExists(avi_)) << "the file takes its name when the recording begins";
        ASSERT_TRUE(alt("n"));
        ASSERT_TRUE(waitForStep(wizard::kCompressor)) << report();
        ASSERT_TRUE(alt("c"));
        ASSERT_TRUE(waitForFocusedDialog()) << report();
        ASSERT_TRUE(keys({"-k", "Return"}));
        ASSERT_TRUE(waitForNoDialog()) << report();
        ASSERT_TRUE(alt("n"));
        ASSERT_TRUE(waitForStep(wizard::kEnding)) << report();
        // The time limit is the last step's first control.
        ASSERT_TRUE(keys({"-M", "ctrl", "a", "-m", "ctrl", std::to_string(seconds)}));
        ASSERT_TRUE(alt("s"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !mainView(); }))
            << "the wizard did not hide at Start";
    }

    // The report box, the program's only window at the end, given the focus as a click would and closed
    // with Return; the program then leaves.
    void closeTheReportBox() {
        ASSERT_TRUE(desktop_.swaymsg({"[pid=" + std::to_string(program_->pid()) + "]", "focus"}));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const std::vector<View> shown = views();
            return shown.size() == 1 && shown[0].focused;
        })) << report();
        ASSERT_TRUE(keys({"-k", "Return"}));
        ASSERT_EQ(program_->waitForExit(30s), 0) << report();
    }

    std::string report() const {
        std::string shown;
        for (const View& view : views())
            shown += "\"" + view.title + "\" " + std::to_string(view.width) + "x" +
                     std::to_string(view.height) + (view.focused ? " focused" : "") + "; ";
        return "stdout: " + readFile(avi_ + ".out") + "\nstderr: " + readFile(avi_ + ".err") +
               "\nthe program's windows: " + shown + "(step heights: first " +
               std::to_string(wizard::stepHeight(wizard::kStep1)) + ", output file " +
               std::to_string(wizard::stepHeight(wizard::kOutputFile)) + ")";
    }

    static constexpr int kWidth = 640, kHeight = 360;
    WaylandDesktop desktop_;
    std::unique_ptr<ChildProcess> keyboard_;
    std::unique_ptr<ChildProcess> program_;
    std::string avi_;
};

// Step 1 to Start with keys alone: the rate typed into its list, Next and Start by their mnemonics, the
// file named in the save dialog, the compressor dialog's default taken with Return, the time limit
// typed. Choices this desktop does not offer (a window, the rectangle that follows the pointer: the
// portal gives no pointer position) cannot be taken: the arrow keys pass over them. The recording then
// holds every position of the time limit with the screen's colour of its moment.
TEST_F(WaylandWizard, KeyboardRecordsTheEntireScreen) {
    ASSERT_NO_FATAL_FAILURE(driveToStart("wizard.avi", 4));

    // Black over the whole screen, then from the first picture on (the file takes its name there) the
    // colours change a second apart.
    ASSERT_TRUE(desktop_.paint(hex(kColours[0])));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileExists(avi_); }, 20s)) << report();
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= 3; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        ASSERT_TRUE(desktop_.paint(hex(kColours[i])));
        // The same colour a shade apart: on a loaded machine Debian 12's wlroots portal may hand a frame
        // on only with the next one, which this is.
        Colour shade = kColours[i];
        shade.red ^= 1;
        ASSERT_TRUE(desktop_.paint(hex(shade)));
    }
    // The report box comes at the time limit. The colour window, full screen, would keep the keyboard
    // from it: it goes first, and the box is given the focus as a click would.
    ASSERT_TRUE(testsupport::waitUntil([&] { return views().size() == 1; }, 30s))
        << report() << "\ncolour window: " << desktop_.log("wayland-colour");
    ASSERT_TRUE(desktop_.stop("wayland-colour"));
    ASSERT_NO_FATAL_FAILURE(closeTheReportBox());

    const std::string streams = e2e::probe(avi_);
    EXPECT_NE(streams.find("r_frame_rate=10/1"), std::string::npos) << streams;
    EXPECT_NE(streams.find("width=" + std::to_string(kWidth)), std::string::npos) << streams;
    EXPECT_NE(streams.find("height=" + std::to_string(kHeight)), std::string::npos) << streams;
    EXPECT_EQ(e2e::decodeErrors(avi_), "");
    // Forty positions in four seconds; a copy a busy machine made miss its slot is skipped, not shifted.
    const std::vector<std::pair<int64_t, int>> colours = middleColours(avi_, desktop_.folder());
    ASSERT_GE(colours.size(), 36u) << report();
    ASSERT_LE(colours.size(), 40u);
    // The first copies, made as the wizard hid, may still show it (the newest picture the desktop had
    // sent); the colours follow in order, each only on a change.
    constexpr char kLetters[] = "krgb";
    int shown = -1;
    std::string sequence;
    for (const auto& [position, colour] : colours) {
        EXPECT_LT(position, 40);
        sequence += colour < 0 ? '?' : kLetters[colour];
        if (colour < 0) {
            EXPECT_TRUE(shown < 0 && position < 3) << "position " << position << " shows none of the colours";
            continue;
        }
        EXPECT_GE(colour, shown) << "position " << position;
        EXPECT_LE(colour, std::max(shown, 0) + 1) << "position " << position << " skips a colour";
        shown = std::max(shown, colour);
    }
    SCOPED_TRACE("colours by position: " + sequence);
    EXPECT_EQ(shown, 3);
    // Red and green hold for a second each: about ten positions.
    for (const char letter : {'r', 'g'}) {
        const size_t first = sequence.find(letter), last = sequence.rfind(letter);
        ASSERT_NE(first, std::string::npos);
        EXPECT_GE(last - first + 1, 8u);
        EXPECT_LE(last - first + 1, 12u);
    }
}

// The desktop's shortcut portal served by the tests' own back end, as KDE Plasma's or GNOME's would serve
// it; sway's has none.
class WaylandWizardShortcut : public WaylandWizard {
  protected:
    WaylandWizardShortcut() : WaylandWizard({VISTREL_SHORTCUTS_BACKEND}) {}
};

// Start binds Esc through the portal; a press ends the recording long before its time limit, with the
// report box and a whole file.
TEST_F(WaylandWizardShortcut, EscBoundAtStartStopsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(driveToStart("esc.avi", 600));
    // The file takes its name at the first picture, which a still screen may not send.
    const auto deadline = Clock::now() + 20s;
    for (int shade = 0; Clock::now() < deadline && !fileExists(avi_); ++shade) {
        desktop_.setBackground(shade % 2 ? "#000000" : "#000100");
        testsupport::waitUntil([&] { return fileExists(avi_); }, 300ms);
    }
    ASSERT_TRUE(fileExists(avi_)) << report();
    EXPECT_NE(readFile(avi_ + ".err")
                  .find("Press Escape to stop this recording (bound through the desktop's shortcut portal)."),
              std::string::npos)
        << report();

    const testsupport::CommandResult pressed =
        desktop_.callShortcutsBackend("Activate", "string:stop-recording");
    EXPECT_NE(pressed.out.find("uint32 1"), std::string::npos)
        << pressed.out << pressed.err << "\nshortcuts back end: " << desktop_.log("shortcuts-backend");
    ASSERT_TRUE(testsupport::waitUntil([&] { return views().size() == 1; }, 30s)) << report();
    ASSERT_NO_FATAL_FAILURE(closeTheReportBox());

    const e2e::Completeness whole = e2e::completeness(avi_);
    EXPECT_GE(whole.packets, 1) << whole.details;
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "");
}

// A ScreenCast portal that shares windows, served by the tests' own back end as GNOME's or KDE Plasma's
// would serve it: "A specific window" can be taken, its one entry opens the portal's dialog, and the
// recording is the window's own picture.
class WaylandWizardWindow : public WaylandWizard {
  protected:
    WaylandWizardWindow() : WaylandWizard({}, {VISTREL_SCREENCAST_BACKEND}) {}
};

TEST_F(WaylandWizardWindow, KeyboardRecordsTheWindowThePortalShares) {
    ASSERT_NO_FATAL_FAILURE(driveToStart("window.avi", 3, Target::Window));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fileExists(avi_); }, 20s)) << report();
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= 2; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        const testsupport::CommandResult painted =
            desktop_.callScreenCastBackend("Paint", "string:" + hex(kColours[i]));
        ASSERT_EQ(painted.exitCode, 0) << painted.out << painted.err;
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return views().size() == 1; }, 30s)) << report();
    ASSERT_NO_FATAL_FAILURE(closeTheReportBox());

    // The portal was asked for a window, and the file has its size (the back end's, not the output's).
    EXPECT_NE(desktop_.callScreenCastBackend("LastSourceTypes", "").out.find("uint32 2"), std::string::npos)
        << desktop_.log("screencast-backend");
    const std::string streams = e2e::probe(avi_);
    EXPECT_NE(streams.find("width=640\nheight=400"), std::string::npos) << streams;
    EXPECT_EQ(e2e::decodeErrors(avi_), "");
    const std::vector<std::pair<int64_t, int>> colours = middleColours(avi_, desktop_.folder());
    ASSERT_GE(colours.size(), 27u) << report();
    int shown = 0;
    std::string sequence;
    for (const auto& [position, colour] : colours) {
        sequence += colour < 0 ? '?' : kColours[colour].name[0];
        EXPECT_GE(colour, shown) << "position " << position;
        shown = std::max(shown, colour);
    }
    SCOPED_TRACE("colours by position: " + sequence);
    EXPECT_EQ(shown, 2);
}

}  // namespace
