// SPDX-License-Identifier: GPL-2.0-or-later
// The real program, started from outside on the test's own X server.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) clash with GoogleTest's names: it comes after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ProgramDriver.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

const std::string kProgram = std::string(VISTREL_BIN_DIR) + "/grabreel";

// The program's window titled "Vistrel": its main window, or with dialog the box it shows instead.
std::optional<e2e::WindowInfo> waitForWindow(bool dialog) {
    std::optional<e2e::WindowInfo> window;
    waitUntil(
        [&] {
            for (const e2e::WindowInfo& w : e2e::shownWindows())
                if (w.title == "Vistrel" && w.dialog == dialog) window = w;
            return window.has_value();
        },
        std::chrono::seconds(20));
    return window;
}

// A folder holding a copy of the program and, if given, a file as its libhookling.so beside it.
class ProgramCopy {
  public:
    explicit ProgramCopy(const std::optional<fs::path>& library) : folder_("vistrel-startup-") {
        // In a bin folder of its own, so that the RUNPATH's ../lib stays inside the temporary folder.
        fs::create_directory(folder_.file("bin"));
        fs::copy_file(kProgram, folder_.file("bin/grabreel"));
        if (library) fs::copy_file(*library, folder_.file("bin/libhookling.so"));
    }
    std::string program() const { return folder_.file("bin/grabreel"); }

  private:
    testsupport::TemporaryFolder folder_;
};

TEST(Startup, ShowsTheMainWindowAndEndsOnACloseRequest) {
    ChildProcess program(kProgram, {});
    const std::optional<e2e::WindowInfo> window = waitForWindow(false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 290);
    EXPECT_EQ(window->height, 289);
    EXPECT_TRUE(e2e::hasAtom(window->id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
    Display* display = e2e::display();
    // A dock matches the window to the desktop entry by its class, and shows the program's icon.
    XClassHint windowClass{};
    ASSERT_TRUE(XGetClassHint(display, window->id, &windowClass));
    EXPECT_STREQ(windowClass.res_name, "grabreel");
    EXPECT_STREQ(windowClass.res_class, "vistrel");
    XFree(windowClass.res_name);
    XFree(windowClass.res_class);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* icon = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window->id, XInternAtom(display, "_NET_WM_ICON", False), 0, 2,
                                 False, XA_CARDINAL, &type, &format, &items, &after, &icon),
              Success);
    EXPECT_EQ(items, 2u) << "no window icon";
    if (icon) XFree(icon);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, window->id, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);

    e2e::requestClose(window->id);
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
        ChildProcess program(copy.program(), {});
        const std::optional<e2e::WindowInfo> box = waitForWindow(true);
        ASSERT_TRUE(box);
        for (const e2e::WindowInfo& w : e2e::shownWindows()) {
            if (w.title == "Vistrel") {
                EXPECT_TRUE(w.dialog);
            }
        }
        e2e::requestClose(box->id);
        EXPECT_EQ(program.waitForExit(), 0);
        EXPECT_FALSE(program.signalled());
    }
}

TEST(Startup, ALibraryWithoutEndExportsStillClosesCleanly) {
    ProgramCopy copy(fs::path(VISTREL_TEST_BIN_DIR) / "hookvariants/noend/libhookling.so");
    ChildProcess program(copy.program(), {});
    const std::optional<e2e::WindowInfo> window = waitForWindow(false);
    ASSERT_TRUE(window);
    e2e::requestClose(window->id);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_FALSE(program.signalled());
}

// Without an X server: one plain line on standard error, no crash, and a failure status. In a Wayland
// session without the ScreenCast portal (no session bus here) the line says what to install instead,
// and the program does not fall back to XWayland.
TEST(Startup, WithoutAnXServerOneLineSaysSo) {
    const struct {
        std::vector<std::string> environment;
        std::vector<std::string> said;
    } cases[] = {
        {{"DISPLAY="}, {"needs an X server"}},
        {{"DISPLAY=:4093"}, {"needs an X server"}},
        {{"DISPLAY=", "WAYLAND_DISPLAY=wayland-0"}, {"ScreenCast portal", "Install"}},
        {{"DISPLAY=:4093", "WAYLAND_DISPLAY=wayland-0"}, {"ScreenCast portal", "Install"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.back());
        const testsupport::CommandResult program =
            testsupport::run({kProgram}, testsupport::CommandOptions().environment(c.environment));
        EXPECT_EQ(program.exitCode, 1) << "signalled, or not the failure status";
        std::istringstream in(program.err);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        for (const std::string& words : c.said)
            EXPECT_NE(lines[0].find(words), std::string::npos) << lines[0];
    }
}

// Installing puts the library where the installed program's RUNPATH leads, and the menu entry and icon
// where desktops look for them.
TEST(Startup, InstallPutsEverythingWhereItIsFound) {
    const testsupport::TemporaryFolder installed("vistrel-install-");
    ASSERT_FALSE(installed.path().empty());
    const fs::path prefix = installed.path();
    const testsupport::CommandResult install =
        testsupport::run({VISTREL_CMAKE, "--install", VISTREL_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitCode, 0) << install.err;

    const fs::path program = prefix / "bin/grabreel";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(prefix / VISTREL_INSTALL_LIBDIR / "vistrel/libhookling.so"));
    EXPECT_TRUE(fs::exists(prefix / "share/applications/vistrel.desktop"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/vistrel.svg"));

    // The RUNPATH, with $ORIGIN as the loader reads it, names the folder the library went to.
    const testsupport::CommandResult dynamic = testsupport::run({"readelf", "-d", program});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    std::string runpath;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(RUNPATH)") != std::string::npos && line.find('[') != std::string::npos)
            runpath = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
    bool found = false;
    for (size_t start = 0; start <= runpath.size();) {
        const size_t end = std::min(runpath.find(':', start), runpath.size());
        std::string entry = runpath.substr(start, end - start);
        if (entry.rfind("$ORIGIN", 0) == 0) entry = (prefix / "bin").string() + entry.substr(7);
        found |= !entry.empty() && fs::exists(fs::path(entry) / "libhookling.so");
        start = end + 1;
    }
    EXPECT_TRUE(found) << runpath;
}

}  // namespace
