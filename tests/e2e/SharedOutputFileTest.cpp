// SPDX-License-Identifier: GPL-2.0-or-later
// Two real grabreel programs on one display choose the same output file: the first records into it,
// the second is refused, and the first's file comes out whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/RecordingE2E.h"
#include "tests/support/Command.h"
#include "tests/support/XServer.h"

// Xlib's macros (None, Bool, Status) after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using testsupport::waitUntil;

struct Shown {
    unsigned long id = 0;
    std::string title;
    bool dialog = false;
    int height = 0;
};

// The display as the test sees it: the shown windows of one program, and close requests.
class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) {
        // The programs' windows come and go while they are looked at.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    bool open() const { return display_ != nullptr; }

    // Shown windows of process pid whose title starts with title (Qt may add the program's name).
    std::vector<Shown> shown(pid_t pid, const std::string& title = "") {
        std::vector<Shown> found;
        visit(DefaultRootWindow(display_), [&](Window w, const XWindowAttributes& attributes) {
            if (attributes.map_state != IsViewable || cardinal(w, "_NET_WM_PID") != pid) return;
            const std::string name = text(w, "_NET_WM_NAME");
            if (name.empty() || name.rfind(title, 0) != 0) return;
            found.push_back({w, name, isDialog(w), attributes.height});
        });
        return found;
    }
    std::optional<Shown> mainWindow(pid_t pid) {
        for (const Shown& w : shown(pid, "Vistrel"))
            if (!w.dialog) return w;
        return std::nullopt;
    }
    std::optional<Shown> dialog(pid_t pid, const std::string& title = "") {
        for (const Shown& w : shown(pid, title))
            if (w.dialog) return w;
        return std::nullopt;
    }
    bool isShown(unsigned long id) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, id, &attributes) && attributes.map_state == IsViewable;
    }

    // What a window manager sends when the user closes a window.
    void requestClose(unsigned long window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

  private:
    template <typename Visit>
    void visit(Window w, const Visit& each) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, w, &attributes)) return;
        each(w, attributes);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) visit(children[i], each);
        if (children) XFree(children);
    }
    long cardinal(Window w, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    }
    std::string text(Window w, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data && format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return value;
    }
    bool isDialog(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool dialog = false;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), 0, 16, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data) {
            const Atom wanted = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
            for (unsigned long i = 0; i < count; ++i) dialog |= reinterpret_cast<Atom*>(data)[i] == wanted;
        }
        if (data) XFree(data);
        return dialog;
    }

    Display* display_;
};

// One grabreel, driven through its wizard with the keyboard and the mouse as a person would.
class Recorder {
  public:
    explicit Recorder(Desktop& desktop)
        : desktop_(desktop), program_(VISTREL_BIN_DIR "/grabreel", std::vector<std::string>{}) {}

    pid_t pid() const { return program_.pid(); }
    testsupport::ChildProcess& program() { return program_; }

    int height() {
        const auto main = desktop_.mainWindow(pid());
        return main ? main->height : -1;
    }
    bool waitForStep(int height) {
        return waitUntil([&] { return this->height() == height; }, std::chrono::seconds(20));
    }
    unsigned long window() {
        const auto main = desktop_.mainWindow(pid());
        return main ? main->id : 0;
    }

    // Step 1 at 10 frames per second, the entire screen; then Next until the output-file step.
    bool toOutputFileStep() {
        if (!waitForStep(289)) return false;
        if (!e2e::clickAt(window(), 8 + 200 + 30, 8 + 96 + 10)) return false;  // FPSCombo
        waitUntil([] { return e2e::popupOpen(); }, std::chrono::seconds(2));
        if (!e2e::typeText("10") || !e2e::pressKeys("Return") || !waitUntil([] { return !e2e::popupOpen(); }))
            return false;
        return nextUntilStep(216);
    }

    // Browse, the name typed into the save dialog; a question about replacing the file answered Yes.
    bool chooseFile(const std::string& file) {
        if (!e2e::clickAt(window(), 8 + 200 + 32, 8 + 16 + 12)) return false;  // BrowseBtn
        std::optional<Shown> saveDialog;
        if (!waitUntil([&] { return (saveDialog = desktop_.dialog(pid())).has_value(); })) return false;
        e2e::focusWindow(saveDialog->id);
        if (!e2e::typeText(file) || !e2e::pressKeys("Return")) return false;
        // The question whether to replace the file: its default button, No, has the focus, so one Tab
        // reaches Yes and space presses it. (Its mnemonic, y, works only once the toolkit counts the box
        // as the active window, which a focus set from outside does not promise.) Once per question, so a
        // second Tab never takes the focus back to No.
        std::vector<unsigned long> answered;
        return waitUntil([&] {
            if (!desktop_.isShown(saveDialog->id)) return true;
            for (const Shown& w : desktop_.shown(pid(), saveDialog->title))
                if (w.dialog && w.id != saveDialog->id &&
                    std::find(answered.begin(), answered.end(), w.id) == answered.end()) {
                    e2e::focusWindow(w.id);
                    if (e2e::pressKeys("Tab") && e2e::pressKeys("space")) answered.push_back(w.id);
                }
            return false;
        });
    }

    // The compressor step: ZMBV, picked by its first letter; then the last step and Start.
    bool startRecording() {
        if (!nextUntilStep(224) || !e2e::pressKeys("alt+c")) return false;
        std::optional<Shown> compressors;
        if (!waitUntil([&] { return (compressors = desktop_.dialog(pid())).has_value(); })) return false;
        e2e::focusWindow(compressors->id);
        if (!e2e::pressKeys("z") || !e2e::pressKeys("Return")) return false;
        if (!waitUntil([&] { return !desktop_.isShown(compressors->id); })) return false;
        if (!nextUntilStep(280)) return false;
        if (!e2e::clickAt(window(), 8 + 200 + 20, 8 + 16 + 11) || !e2e::pressKeys("ctrl+a") ||
            !e2e::typeText("120") || !e2e::pressKeys("alt+s"))
            return false;
        return waitUntil([&] { return height() < 0; });
    }

    // Waits for the box with this title and closes it with Return.
    bool closeBox(const std::string& title) {
        std::optional<Shown> box;
        if (!waitUntil([&] { return (box = desktop_.dialog(pid(), title)).has_value(); },
                       std::chrono::seconds(20)))
            return false;
        e2e::focusWindow(box->id);
        return e2e::pressKeys("Return") && waitUntil([&] { return !desktop_.isShown(box->id); });
    }

  private:
    // Next, pressed again until the step with this client height shows (Next may wait for the file or
    // the compressor to be made). NextBtn sits 8 pixels above the client area's bottom edge.
    bool nextUntilStep(int stepHeight) {
        return waitUntil(
            [&] {
                const int current = height();
                if (current == stepHeight) return true;
                if (current > 0) e2e::clickAt(window(), 208 + 37, current - 8 - 12);
                return waitUntil([&] { return height() == stepHeight; }, std::chrono::milliseconds(500));
            },
            std::chrono::seconds(15));
    }

    Desktop& desktop_;
    testsupport::ChildProcess program_;
};

class SharedOutputFile : public testing::Test {
  protected:
    void SetUp() override {
        e2e::useSmallDisplay();
        folder = fs::temp_directory_path() / ("shared-output-e2e-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = (folder / "take.avi").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string file;
};

TEST_F(SharedOutputFile, TheSecondRecorderIsRefusedAndTheFirstFileStaysWhole) {
    Desktop desktop;
    ASSERT_TRUE(desktop.open());

    Recorder first(desktop);
    ASSERT_TRUE(first.toOutputFileStep());
    ASSERT_TRUE(first.chooseFile(file));
    ASSERT_TRUE(first.startRecording());
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(file) > 32 * 1024; }, std::chrono::seconds(20)))
        << "the first recording writes no frames";

    // The second program is refused; its text is checked where it can be read (the handler's tests).
    Recorder second(desktop);
    ASSERT_TRUE(second.toOutputFileStep());
    ASSERT_TRUE(second.chooseFile(file));
    ASSERT_TRUE(second.closeBox("AVI Creation Error"));
    EXPECT_EQ(second.height(), 216) << "the refused program stays at the output-file step";
    desktop.requestClose(second.window());
    EXPECT_EQ(second.program().waitForExit(), 0);

    // The first goes on recording into its file, and Esc ends it with the report.
    const uintmax_t sizeAfterRefusal = fs::file_size(file);
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(file) > sizeAfterRefusal; }));
    ASSERT_TRUE(e2e::pressKeys("Escape"));
    ASSERT_TRUE(first.closeBox("Vistrel"));
    EXPECT_EQ(first.program().waitForExit(), 0);

    // Whole: it decodes without a complaint, every frame in its index decodes, and the frames from
    // before the second program's attempt are still there.
    EXPECT_EQ(e2e::decodeErrors(file), "");
    const std::string stream =
        testsupport::run(
            {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
             "stream=codec_name,width,nb_read_frames", "-of", "default=noprint_wrappers=1", file},
            testsupport::CommandOptions().mergeErrors())
            .out;
    EXPECT_NE(stream.find("codec_name=zmbv"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=640"), std::string::npos) << stream;
    const std::vector<int64_t> positions = e2e::picturePositions(file);
    ASSERT_GT(positions.size(), 10u) << stream;
    EXPECT_LE(positions.front(), 2) << "the start of the recording is gone";
    EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(positions.size()) + "\n"), std::string::npos)
        << stream << " against " << positions.size() << " frames in the index";
}

}  // namespace
