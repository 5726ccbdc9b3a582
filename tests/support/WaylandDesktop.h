// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A headless Wayland desktop for tests: sway on its headless back end (pixman, no input devices), a
// private session bus, PipeWire with WirePlumber, and the ScreenCast portal over xdg-desktop-portal-wlr
// choosing the one output without a dialog. sway refuses to run as root, so when the tests run as root
// the desktop, and every program a test runs on it, runs as the test user that scripts/install-deps
// makes. Each piece is waited for by a condition, and everything is stopped on destruction.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/XServer.h"

namespace testsupport {

class WaylandDesktop {
  public:
    struct Options {
        int width = 1280, height = 720;  // the output's size in pixels
        // A GlobalShortcuts back end (the program and its arguments) that the portal front end is given
        // beside xdg-desktop-portal-wlr's, which has none; empty: none, as on sway. It must own
        // kShortcutsBackendName.
        std::vector<std::string> shortcutsBackend;
        // A ScreenCast back end (the program and its arguments) that the portal front end is given
        // instead of xdg-desktop-portal-wlr's, which offers no windows; empty: wlroots' own. It must own
        // kScreenCastBackendName.
        std::vector<std::string> screenCastBackend;
    };
    static constexpr const char* kShortcutsBackendName = "org.freedesktop.impl.portal.desktop.vistreltest";
    static constexpr const char* kScreenCastBackendName = "org.freedesktop.impl.portal.desktop.vistrelcast";

    // The output's size in pixels.
    explicit WaylandDesktop(int width = 1280, int height = 720);
    explicit WaylandDesktop(const Options& options);
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Empty when the whole desktop is up; else what did not start (the tests report it and fail).
    const std::string& failure() const { return failure_; }
    bool running() const { return failure_.empty(); }

    static constexpr const char* kOutput = "HEADLESS-1";

    // The environment a program on this desktop runs in: its folders, WAYLAND_DISPLAY, the session bus,
    // XDG_CURRENT_DESKTOP and XDG_SESSION_TYPE; DISPLAY removed (no X server here). extra goes last.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;
    // argv run as the desktop's user (itself when the tests do not run as root). A program under a
    // folder that user cannot reach (a build tree in root's home) is run from a copy in the desktop's
    // folders.
    std::vector<std::string> asUser(const std::vector<std::string>& argv) const;
    // A command run to its end on the desktop as its user.
    CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options = {}) const;
    // A program started on the desktop as its user; stopped when the returned process is destroyed.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                        const ChildOptions& options = {}) const;

    // swaymsg with these arguments; true when sway accepted the command.
    bool swaymsg(const std::vector<std::string>& args) const;
    // What swaymsg with these arguments printed (sway's JSON reply), empty when it failed.
    std::string swaymsgReply(const std::vector<std::string>& args) const;
    // Calls the shortcuts back end's test interface (org.vistrel.test.Shortcuts): Activate with
    // "string:<id>" presses a bound shortcut, SetBindAnswer with "uint32:<code>" sets how the next
    // binding is answered. What dbus-send printed.
    CommandResult callShortcutsBackend(const std::string& method, const std::string& argument) const;
    // Calls the ScreenCast back end's test interface (org.vistrel.test.ScreenCast): Paint with
    // "string:#rrggbb", EndSessions and LastSourceTypes with no argument (empty), SetStartAnswer with
    // "uint32:<code>" (how Start answers from then on), MovePointer with "int32:<x> int32:<y>" (one
    // dbus-send argument per word). What dbus-send printed.
    CommandResult callScreenCastBackend(const std::string& method, const std::string& argument = {}) const;
    // The same call's command, for a program that runs on the desktop already.
    static std::vector<std::string> screenCastBackendCall(const std::string& method,
                                                          const std::string& argument = {});
    // Sets the output's background to one colour, "#rrggbb" (sway's swaybg, one new client per colour).
    bool setBackground(const std::string& colour) const;
    // Shows one colour, "#rrggbb", over the whole output through the tests' own full-screen window
    // (wayland-colour) and returns once the compositor has drawn it; false when it did not within
    // a bound. The window is started at the first call and stays above the background from then on.
    bool paint(const std::string& colour);

    // A folder the desktop's user owns, for the files the programs write; removed with the desktop.
    const std::string& folder() const { return work_; }
    // The processes of the desktop, each with its name (sway, pipewire, ...).
    std::vector<std::pair<std::string, pid_t>> processes() const;
    // What the named piece (sway, pipewire, xdg-desktop-portal-wlr, ...) printed so far.
    std::string log(const std::string& name) const;
    // Stops the named piece (the test's way to make the desktop stop sharing); true when it was running.
    bool stop(const std::string& name);
    // The desktop's home folder (the user's settings under .config).
    const std::string& home() const { return home_; }

  private:
    bool startAll(const Options& wanted);
    bool writePortalFolder(const std::string& folder, const Options& wanted);
    bool busNameOwned(const std::string& name) const;
    void launch(const std::string& name, const std::vector<std::string>& argv,
                const std::vector<std::string>& extraEnvironment = {}, const std::string& input = {});

    std::string failure_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    std::string root_, home_, runtime_, work_, logs_;
    std::string waylandDisplay_, swaySocket_, busAddress_;
    // Started in this order, stopped in the reverse.
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    std::vector<std::string> names_;
    // The sanitizers' options with their suppression files copied where the desktop's user reads them.
    std::vector<std::string> sanitizerOptions_;
    // The colour window's commands go into a pipe it reads; colours it has shown so far.
    int width_ = 0, height_ = 0;
    int colourCommands_ = -1;
    unsigned coloursShown_ = 0;
};

}  // namespace testsupport
