// SPDX-License-Identifier: GPL-2.0-or-later
// The real program, started from outside on the test's own X server.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) clash with GoogleTest's names: it comes after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/XServer.h"

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

const std::string kProgram = std::string(VISTREL_BIN_DIR) + "/grabreel";

struct TopLevel {
    Window id = 0;
    std::string title;
    int width = 0, height = 0;
    bool dialog = false;  // _NET_WM_WINDOW_TYPE_DIALOG, as Qt marks its message boxes
};

class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // The mapped top-level windows titled title (there is no window manager: they are the root's children).
    std::vector<TopLevel> shown(const std::string& title) {
        std::vector<TopLevel> found;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            char* name = nullptr;
            if (!XFetchName(display_, children[i], &name) || !name) continue;
            const std::string windowTitle = name;
            XFree(name);
            if (windowTitle != title) continue;
            found.push_back({children[i], windowTitle, attributes.width, attributes.height,
                             hasAtom(children[i], "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG")});
        }
        if (children) XFree(children);
        return found;
    }

    bool hasAtom(Window window, const char* property, const char* value) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 32, False,
                               XA_ATOM, &type, &format, &items, &after, &data) == Success &&
            data) {
            const Atom wanted = XInternAtom(display_, value, False);
            for (unsigned long i = 0; i < items; ++i) found |= reinterpret_cast<Atom*>(data)[i] == wanted;
        }
        if (data) XFree(data);
        return found;
    }

    // What a window manager sends when the user closes a window.
    void requestClose(Window window) {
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
    Display* display_;
};

std::optional<TopLevel> waitForWindow(Screen& screen, bool dialog) {
    std::optional<TopLevel> window;
    waitUntil(
        [&] {
            for (const TopLevel& w : screen.shown("Vistrel"))
                if (w.dialog == dialog) window = w;
            return window.has_value();
        },
        std::chrono::seconds(20));
    return window;
}

// A folder holding a copy of the program and, if given, a file as its libhookling.so beside it.
class ProgramCopy {
  public:
    explicit ProgramCopy(const std::optional<fs::path>& library) {
        char pattern[] = "/tmp/vistrel-startup-XXXXXX";
        folder_ = mkdtemp(pattern);
        // In a bin folder of its own, so that the RUNPATH's ../lib stays inside the temporary folder.
        fs::create_directory(folder_ / "bin");
        fs::copy_file(kProgram, folder_ / "bin/grabreel");
        if (library) fs::copy_file(*library, folder_ / "bin/libhookling.so");
    }
    ~ProgramCopy() { fs::remove_all(folder_); }
    std::string program() const { return folder_ / "bin/grabreel"; }

  private:
    fs::path folder_;
};

TEST(Startup, ShowsTheMainWindowAndEndsOnACloseRequest) {
    Screen screen;
    ChildProcess program(kProgram, {});
    const std::optional<TopLevel> window = waitForWindow(screen, false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 290);
    EXPECT_EQ(window->height, 289);
    EXPECT_TRUE(screen.hasAtom(window->id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
    // A dock matches the window to the desktop entry by its class, and shows the program's icon.
    XClassHint windowClass{};
    ASSERT_TRUE(XGetClassHint(screen.display(), window->id, &windowClass));
    EXPECT_STREQ(windowClass.res_name, "grabreel");
    EXPECT_STREQ(windowClass.res_class, "vistrel");
    XFree(windowClass.res_name);
    XFree(windowClass.res_class);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* icon = nullptr;
    ASSERT_EQ(
        XGetWindowProperty(screen.display(), window->id, XInternAtom(screen.display(), "_NET_WM_ICON", False),
                           0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &icon),
        Success);
    EXPECT_EQ(items, 2u) << "no window icon";
    if (icon) XFree(icon);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(screen.display(), window->id, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);

    screen.requestClose(window->id);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_FALSE(program.signalled());
}

// Without a loadable library the program says so in a box titled "Vistrel" and ends once it is
// answered; the main window is never shown. (The box's exact text is checked in process.)
TEST(Startup, WithoutALoadableLibraryOnlyTheErrorBoxShows) {
    const std::optional<fs::path> libraries[] = {
        std::nullopt,                                                            // absent
        fs::path(VISTREL_TEST_BIN_DIR) / "hookvariants/invalid/libhookling.so",  // not a shared object
    };
    for (const auto& library : libraries) {
        SCOPED_TRACE(library ? library->string() : "absent");
        ProgramCopy copy(library);
        Screen screen;
        ChildProcess program(copy.program(), {});
        const std::optional<TopLevel> box = waitForWindow(screen, true);
        ASSERT_TRUE(box);
        for (const TopLevel& w : screen.shown("Vistrel")) EXPECT_TRUE(w.dialog);
        screen.requestClose(box->id);
        EXPECT_EQ(program.waitForExit(), 0);
        EXPECT_FALSE(program.signalled());
    }
}

TEST(Startup, ALibraryWithoutEndExportsStillClosesCleanly) {
    ProgramCopy copy(fs::path(VISTREL_TEST_BIN_DIR) / "hookvariants/noend/libhookling.so");
    Screen screen;
    ChildProcess program(copy.program(), {});
    const std::optional<TopLevel> window = waitForWindow(screen, false);
    ASSERT_TRUE(window);
    screen.requestClose(window->id);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_FALSE(program.signalled());
}

// Without an X server: one plain line on standard error, no crash, and a failure status.
TEST(Startup, WithoutAnXServerOneLineSaysSo) {
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY="},
        {"DISPLAY=:4093"},
        {"DISPLAY=", "WAYLAND_DISPLAY=wayland-0"},
    };
    const fs::path errors = fs::temp_directory_path() / ("vistrel-stderr-" + std::to_string(getpid()));
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.back());
        ChildProcess program("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kProgram, errors.string()},
                             environment);
        EXPECT_EQ(program.waitForExit(), 1);
        EXPECT_FALSE(program.signalled());
        std::ifstream in(errors);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("needs an X server"), std::string::npos) << lines[0];
    }
    fs::remove(errors);
}

// Installing puts the library where the installed program's RUNPATH leads, and the menu entry and icon
// where desktops look for them.
TEST(Startup, InstallPutsEverythingWhereItIsFound) {
    char pattern[] = "/tmp/vistrel-install-XXXXXX";
    const fs::path prefix = mkdtemp(pattern);
    const std::string command = std::string("\"") + VISTREL_CMAKE + "\" --install \"" + VISTREL_BUILD_DIR +
                                "\" --prefix \"" + prefix.string() + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const fs::path program = prefix / "bin/grabreel";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(prefix / VISTREL_INSTALL_LIBDIR / "vistrel/libhookling.so"));
    EXPECT_TRUE(fs::exists(prefix / "share/applications/vistrel.desktop"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/vistrel.svg"));

    // The RUNPATH, with $ORIGIN as the loader reads it, names the folder the library went to.
    const std::string readelf = "readelf -d \"" + program.string() +
                                "\" | sed -n 's/.*RUNPATH.*\\[\\(.*\\)\\]/\\1/p' >\"" + prefix.string() +
                                "/runpath\"";
    ASSERT_EQ(std::system(readelf.c_str()), 0);
    std::ifstream in(prefix / "runpath");
    std::string runpath;
    std::getline(in, runpath);
    bool found = false;
    for (size_t start = 0; start <= runpath.size();) {
        const size_t end = std::min(runpath.find(':', start), runpath.size());
        std::string entry = runpath.substr(start, end - start);
        if (entry.rfind("$ORIGIN", 0) == 0) entry = (prefix / "bin").string() + entry.substr(7);
        found |= !entry.empty() && fs::exists(fs::path(entry) / "libhookling.so");
        start = end + 1;
    }
    EXPECT_TRUE(found) << runpath;
    fs::remove_all(prefix);
}

}  // namespace
