// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/WaylandDesktop.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace testsupport {

namespace {

// The user scripts/install-deps makes for the desktop when the tests run as root.
constexpr const char* kTestUser = "vistrel-test";
// Debian's xdg-desktop-portal-wlr built by scripts/install-deps to screencast without a GPU.
constexpr const char* kPatchedPortal = "/usr/local/libexec/vistrel/xdg-desktop-portal-wlr";
constexpr const char* kPortalFrontEnd = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kSystemPortals = "/usr/share/xdg-desktop-portal/portals";

// The bound for each single wait, not for the whole start, which makes several of them in a row.
constexpr std::chrono::seconds kStartBound{20};

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// Reads the whole file and keeps its last bytes. A file that is missing or cannot be read gives an
// empty string, so callers need not check first.
std::string readTail(const std::string& path, size_t bytes = 1500) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Tries a connection instead of looking for the file, because a socket's file appears when it is
// bound, before the server listens. Until then connect fails and the caller polls again.
bool socketAccepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, which leaves room for the final zero that the
    // zeroed struct supplies.
    if (path.size() >= sizeof(address.sun_path)) {
        close(fd);
        return false;
    }
    path.copy(address.sun_path, path.size());
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return accepted;
}

// The first file in folder whose name starts with prefix and does not end with suffixToSkip.
std::string findFile(const std::string& folder, const std::string& prefix, const std::string& suffixToSkip) {
    // With the error code, a folder that cannot be opened reads as empty, and the result is an
    // empty string.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // Skips, for instance, wayland-1.lock, which lies beside the socket wayland-1 and has the
        // same prefix.
        if (!suffixToSkip.empty() && name.size() >= suffixToSkip.size() &&
            name.compare(name.size() - suffixToSkip.size(), suffixToSkip.size(), suffixToSkip) == 0)
            continue;
        return entry.path().string();
    }
    return {};
}

// Whether every folder above path lets others through and the file lets others read it.
bool reachableByOthers(const std::string& path) {
    // Made absolute so that the walk upwards meets every parent; it stops at the root folder,
    // which is not checked. Only the rights for others count: a file the desktop's user could
    // reach as owner or through a group still gives false, and callers then merely make a copy.
    std::filesystem::path at = std::filesystem::absolute(path);
    struct stat info {};
    if (stat(at.c_str(), &info) != 0 || !(info.st_mode & S_IROTH)) return false;
    for (at = at.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path())
        if (stat(at.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
    return true;
}

}  // namespace

// Both back-end commands stay empty, so the portal front end is started with the system's own back
// ends.
WaylandDesktop::WaylandDesktop(int width, int height) : WaylandDesktop(Options{width, height, {}, {}}) {}

WaylandDesktop::WaylandDesktop(const Options& options) {
    if (!startAll(options)) {
        // What the pieces said, for the failing test's output.
        std::error_code error;
        // When the start failed before logs_ was set, the iterator is empty and failure_ keeps
        // just the reason.
        for (const auto& entry : std::filesystem::directory_iterator(logs_, error))
            failure_ += "\n--- " + entry.path().filename().string() + ":\n" + readTail(entry.path().string());
    }
}

WaylandDesktop::~WaylandDesktop() {
    while (!processes_.empty()) processes_.pop_back();
    // The descriptor is closed and the folders are removed only after the processes have been
    // taken down, last started first, so the bus outlasts the pieces that use it.
    if (colourCommands_ >= 0) close(colourCommands_);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// Brings the desktop up in order of need: user and folders, configuration files, session bus,
// sway, PipeWire and WirePlumber, the portal back ends, and last the portal front end. Each false
// return has set failure_ first. Whatever was launched by then stays in processes_ until the
// destructor.
bool WaylandDesktop::startAll(const Options& wanted) {
    const int width = wanted.width, height = wanted.height;
    width_ = width;
    height_ = height;
    uid_ = getuid();
    gid_ = getgid();
    // Run as root, the desktop is started as the test user: asUser() puts setpriv in front of each
    // command, and files the desktop needs are handed over with chown or made readable. Otherwise
    // uid_ and gid_ are the caller's own and the chown calls change nothing.
    if (uid_ == 0) {
        const passwd* user = getpwnam(kTestUser);
        if (!user) {
            failure_ = std::string("no user ") + kTestUser + " (scripts/install-deps makes it)";
            return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        switchUser_ = true;
    }
    // mkdtemp writes the name into this array. The sockets made below it must fit a socket
    // address, about 108 bytes: /tmp/vistrel-wayland-XXXXXX is 27 characters, and with
    // /runtime/pipewire-0 it comes to 46.
    char pattern[] = "/tmp/vistrel-wayland-XXXXXX";
    if (!mkdtemp(pattern)) {
        failure_ = "no temporary folder";
        return false;
    }
    root_ = pattern;
    chmod(root_.c_str(), 0755);  // the desktop's user reaches its folders inside
    home_ = root_ + "/home";
    runtime_ = root_ + "/runtime";
    work_ = root_ + "/work";
    logs_ = root_ + "/logs";
    // Parents stand before their children, as mkdir makes one level at a time. Mode 0700 and the
    // chown leave each folder to the desktop's user alone, root aside.
    for (const std::string& folder :
         {home_, home_ + "/.config", home_ + "/.config/wireplumber",
          home_ + "/.config/wireplumber/bluetooth.lua.d", home_ + "/.config/xdg-desktop-portal-wlr",
          home_ + "/.config/sway", home_ + "/.local", home_ + "/.local/share", home_ + "/.cache", runtime_,
          work_, logs_}) {
        if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), uid_, gid_) != 0) {
            failure_ = "cannot make " + folder;
            return false;
        }
    }

    // No bar, no X server, one output of the asked size on a black background.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string sway = home_ + "/.config/sway/config";
    // WirePlumber 0.4 exits at once without a login session (its Bluetooth monitor asks logind); read
    // before the packaged 90-enable-all.lua, this keeps it running.
    const std::string wireplumber = home_ + "/.config/wireplumber/bluetooth.lua.d/80-no-logind.lua";
    // The one output, no chooser: the portal answers without a dialog.
    const std::string portal = home_ + "/.config/xdg-desktop-portal-wlr/config";
    if (!writeFile(sway, "xwayland disable\noutput " + std::string(kOutput) + " mode --custom " + size +
                             " bg #000000 solid_color\ndefault_border none\n") ||
        !writeFile(wireplumber,
                   "bluez_monitor.enabled = false\nbluez_monitor.properties[\"with-logind\"] = false\n") ||
        !writeFile(portal, "[screencast]\noutput_name=" + std::string(kOutput) +
                               "\nchooser_type=none\nmax_fps=30\n")) {
        failure_ = "cannot write the desktop's configuration";
        return false;
    }
    // Written by the test's own user, which may be root, so they are given to the user whose
    // programs read them.
    for (const std::string& file : {sway, wireplumber, portal}) {
        if (chown(file.c_str(), uid_, gid_) != 0) {
            failure_ = "cannot hand " + file + " to the desktop's user";
            return false;
        }
    }

    if (switchUser_) {
        // Sanitized programs read their suppression files as the desktop's user.
        for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* value = getenv(variable);
            if (!value) continue;
            std::string options = value;
            // Options are separated by colons. In
            // "halt_on_error=0:suppressions=/root/a.supp:verbosity=1" the key is found at 16, the
            // path starts at 29 and ends before the colon at 41, which gives /root/a.supp. Without
            // a later colon the path runs to the end.
            const size_t at = options.find("suppressions=");
            if (at != std::string::npos) {
                const size_t start = at + std::strlen("suppressions="), end = options.find(':', start);
                const std::string file = options.substr(start, end == std::string::npos ? end : end - start);
                if (!reachableByOthers(file)) {
                    const std::string copy = work_ + "/" + variable + ".supp";
                    std::error_code error;
                    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing,
                                               error);
                    chmod(copy.c_str(), 0644);
                    // Only the path is exchanged; the other options around it stay as the caller
                    // set them.
                    options.replace(start, file.size(), copy);
                }
            }
            // Kept for environment(), which adds it to every program started on the desktop from
            // here on.
            sanitizerOptions_.push_back(std::string(variable) + "=" + options);
        }
    }

    const std::string bus = runtime_ + "/bus";
    busAddress_ = "unix:path=" + bus;
    // First of all, since the address is in every program's environment and busNameOwned() asks
    // this bus.
    launch("dbus-daemon",
           {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", "--address=" + busAddress_});
    if (!waitUntil([&] { return socketAccepts(bus); }, kStartBound)) {
        failure_ = "the session bus did not start";
        return false;
    }

    // The headless backend and the pixman renderer draw in memory, so neither a screen nor a GPU
    // is needed.
    launch("sway", {"sway", "--config", sway},
           {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
            "WLR_HEADLESS_OUTPUTS=1"});
    // Each round looks the two sockets up again and stores them in the members, because swaymsg()
    // reads swaySocket_ and environment() passes both on. The order of the tests matters: swaymsg
    // runs only once a socket has been found and accepts connections.
    const bool swayUp = waitUntil(
        [&] {
            waylandDisplay_ = findFile(runtime_, "wayland-", ".lock");
            swaySocket_ = findFile(runtime_, "sway-ipc.", "");
            return !waylandDisplay_.empty() && !swaySocket_.empty() && socketAccepts(swaySocket_) &&
                   swaymsg({"-t", "get_outputs"});
        },
        kStartBound);
    if (!swayUp) {
        // Asked once more only to have sway's own words for the message.
        const CommandResult reply = run({"swaymsg", "-s", swaySocket_, "-t", "get_outputs"});
        failure_ =
            "sway did not start (" + waylandDisplay_ + ", " + swaySocket_ + "): " + reply.out + reply.err;
        return false;
    }
    // The full path was needed only for the search; WAYLAND_DISPLAY takes a name that is looked up
    // in XDG_RUNTIME_DIR.
    waylandDisplay_ = std::filesystem::path(waylandDisplay_).filename().string();

    launch("pipewire", {"pipewire"});
    if (!waitUntil([&] { return socketAccepts(runtime_ + "/pipewire-0"); }, kStartBound)) {
        failure_ = "PipeWire did not start";
        return false;
    }
    launch("wireplumber", {"wireplumber"});
    // WirePlumber offers nothing to wait for; that it is still running is checked at the end.
    launch("xdg-desktop-portal-wlr", {kPatchedPortal, "--replace", "--loglevel", "INFO"},
           // Restore tokens without a chooser to confirm them: the choice is kept.
           {"XDPW_PERSIST_MODE=permanent"});
    // Owning its name on the bus is the sign that a portal piece can be called.
    if (!waitUntil([&] { return busNameOwned("org.freedesktop.impl.portal.desktop.wlr"); }, kStartBound)) {
        failure_ = "xdg-desktop-portal-wlr did not start";
        return false;
    }
    // Stays empty without test back ends, and the front end then reads the system's folder.
    std::vector<std::string> frontEndEnvironment;
    if (!wanted.shortcutsBackend.empty() || !wanted.screenCastBackend.empty()) {
        // The front end reads the back ends' .portal files from XDG_DESKTOP_PORTAL_DIR instead of the
        // system's folder: wlroots' own beside the test's.
        const std::string portals = root_ + "/portals";
        if (!writePortalFolder(portals, wanted)) {
            failure_ = "cannot write the portal front end's folder of back ends";
            return false;
        }
        // The first member of each row is a reference to the caller's command, which outlives the
        // loop, so nothing is copied.
        const struct {
            const std::vector<std::string>& argv;
            const char *name, *busName;
        } backends[] = {{wanted.shortcutsBackend, "shortcuts-backend", kShortcutsBackendName},
                        {wanted.screenCastBackend, "screencast-backend", kScreenCastBackendName}};
        for (const auto& backend : backends) {
            if (backend.argv.empty()) continue;
            launch(backend.name, backend.argv);
            if (!waitUntil([&] { return busNameOwned(backend.busName); }, kStartBound)) {
                failure_ = std::string("the portal back end ") + backend.name + " did not start";
                return false;
            }
        }
        frontEndEnvironment.push_back("XDG_DESKTOP_PORTAL_DIR=" + portals);
    }
    // Started after every back end has its name on the bus, so that the ones it picks are there to
    // answer.
    launch("xdg-desktop-portal", {kPortalFrontEnd, "--replace"}, frontEndEnvironment);
    if (!waitUntil([&] { return busNameOwned("org.freedesktop.portal.Desktop"); }, kStartBound)) {
        failure_ = "xdg-desktop-portal did not start";
        return false;
    }
    // Catches a piece that came up and then exited, and WirePlumber, which had no wait of its own.
    for (const auto& process : processes_) {
        if (!process->running()) {
            failure_ = "a piece of the desktop exited while it started";
            return false;
        }
    }
    return true;
}

// Writes the .portal files the front end is to choose from. The folder must not exist yet. It and
// its files are readable by others, because the front end may run as another user than the one
// writing here.
bool WaylandDesktop::writePortalFolder(const std::string& folder, const Options& wanted) {
    if (mkdir(folder.c_str(), 0755) != 0) return false;
    std::ifstream system(kSystemPortals + std::string("/wlr.portal"));
    std::stringstream wlr;
    wlr << system.rdbuf();
    std::string text = wlr.str();
    // An empty text means that the system's wlr.portal is missing or unreadable, and there is
    // nothing to build on.
    if (text.empty()) return false;
    constexpr std::string_view kScreenCast = "org.freedesktop.impl.portal.ScreenCast;";
    if (!wanted.screenCastBackend.empty()) {
        // Two back ends for one interface and one desktop would be picked between by file name: wlroots'
        // keeps its screenshots only.
        const size_t at = text.find(kScreenCast);
        // The name is searched with its closing semicolon, so erasing it leaves a well-formed
        // list: "...Screenshot;...ScreenCast;" becomes "...Screenshot;". When it is not found the
        // start fails, since two back ends might then offer the same interface.
        if (at == std::string::npos) return false;
        text.erase(at, kScreenCast.size());
    }
    // UseIn names the desktop (XDG_CURRENT_DESKTOP) the front end picks a back end for, per interface.
    std::vector<std::pair<std::string, std::string>> files = {{"wlr.portal", text}};
    if (!wanted.shortcutsBackend.empty())
        files.emplace_back("vistreltest.portal",
                           "[portal]\nDBusName=" + std::string(kShortcutsBackendName) +
                               "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=sway;\n");
    if (!wanted.screenCastBackend.empty())
        files.emplace_back("vistrelcast.portal", "[portal]\nDBusName=" + std::string(kScreenCastBackendName) +
                                                     "\nInterfaces=" + std::string(kScreenCast) +
                                                     "\nUseIn=sway;\n");
    for (const auto& [name, contents] : files)
        if (!writeFile(folder + "/" + name, contents) || chmod((folder + "/" + name).c_str(), 0644) != 0)
            return false;
    return true;
}

// names_ and processes_ grow together and are matched by index, which processes(), stop() and
// paint() depend on. The name also picks the two log files, so pieces launched under one name
// share them.
void WaylandDesktop::launch(const std::string& name, const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnvironment, const std::string& input) {
    const std::vector<std::string> command = asUser(argv);
    names_.push_back(name);
    processes_.push_back(std::make_unique<ChildProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        ChildOptions()
            .environment(environment(extraEnvironment))
            .in(home_)
            .inputFrom(input)
            .outputTo(logs_ + "/" + name + ".log")
            .errorsTo(logs_ + "/" + name + ".err")));
}

// Built anew for each program, so what is started after sway also gets its two sockets, while the
// bus and sway itself do not.
std::vector<std::string> WaylandDesktop::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> variables = {"HOME=" + home_,
                                          "XDG_CONFIG_HOME=" + home_ + "/.config",
                                          "XDG_DATA_HOME=" + home_ + "/.local/share",
                                          "XDG_CACHE_HOME=" + home_ + "/.cache",
                                          "XDG_STATE_HOME=" + home_ + "/.local/state",
                                          "XDG_RUNTIME_DIR=" + runtime_,
                                          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                          "XDG_CURRENT_DESKTOP=sway",
                                          "XDG_SESSION_TYPE=wayland",
                                          "DISPLAY",
                                          "XAUTHORITY"};
    // Known once sway is up; sway itself must not see it set.
    if (!swaySocket_.empty()) variables.push_back("SWAYSOCK=" + swaySocket_);
    if (!waylandDisplay_.empty()) variables.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    variables.insert(variables.end(), sanitizerOptions_.begin(), sanitizerOptions_.end());
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// Gives the command line that runs argv as the desktop's user; without a switch of user that is
// argv unchanged. For uid and gid 1001, {"sway"} becomes setpriv --reuid=1001 --regid=1001
// --clear-groups -- sway.
std::vector<std::string> WaylandDesktop::asUser(const std::vector<std::string>& argv) const {
    if (!switchUser_) return argv;
    std::vector<std::string> program = argv;
    // Only a program given with a slash is checked; a bare name is left to the search in PATH. One
    // the user cannot reach, say in a build folder under /root, is copied to work_ under its own
    // file name, and a later program of the same name overwrites that copy.
    if (!program.empty() && program[0].find('/') != std::string::npos && !reachableByOthers(program[0])) {
        const std::string copy = work_ + "/" + std::filesystem::path(program[0]).filename().string();
        std::error_code error;
        std::filesystem::copy_file(program[0], copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
        chmod(copy.c_str(), 0755);
        program[0] = copy;
    }
    // The groups are cleared because root's would otherwise stay with the process. The -- keeps
    // setpriv from reading the program's own options.
    std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(uid_),
                                        "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

// Runs a command to its end as the desktop's user. The desktop's variables come first in the list
// and the caller's own changes after them. The call is qualified because the plain name would find
// this member.
CommandResult WaylandDesktop::run(const std::vector<std::string>& argv, const CommandOptions& options) const {
    CommandOptions onDesktop = options;
    std::vector<std::string> changes = environment();
    changes.insert(changes.end(), options.changes.begin(), options.changes.end());
    onDesktop.changes = std::move(changes);
    return testsupport::run(asUser(argv), onDesktop);
}

// The process belongs to the caller and is not entered in processes_: stop() and processes() do
// not know it, and the destructor does not end it.
std::unique_ptr<ChildProcess> WaylandDesktop::start(const std::vector<std::string>& argv,
                                                    const ChildOptions& options) const {
    ChildOptions onDesktop = options;
    std::vector<std::string> changes = environment();
    changes.insert(changes.end(), options.changes.begin(), options.changes.end());
    onDesktop.changes = std::move(changes);
    // A program given no folder of its own works in work_, which the desktop's user owns.
    if (onDesktop.folder.empty()) onDesktop.folder = work_;
    const std::vector<std::string> command = asUser(argv);
    return std::make_unique<ChildProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()), onDesktop);
}

std::vector<std::pair<std::string, pid_t>> WaylandDesktop::processes() const {
    std::vector<std::pair<std::string, pid_t>> all;
    for (size_t i = 0; i < processes_.size(); ++i)
        if (processes_[i]) all.emplace_back(names_[i], processes_[i]->pid());
    return all;
}

std::string WaylandDesktop::log(const std::string& name) const {
    // At most 1 << 20 = 1048576 bytes from the end of each file, all of the output first and then
    // the errors, so the order between the two is lost.
    return readTail(logs_ + "/" + name + ".log", 1 << 20) + readTail(logs_ + "/" + name + ".err", 1 << 20);
}

// Ends the first running piece of that name. Its slot stays, empty, so that the indexes still
// match names_. An unknown name, or a piece that has already ended, gives false.
bool WaylandDesktop::stop(const std::string& name) {
    for (size_t i = 0; i < processes_.size(); ++i) {
        if (names_[i] != name || !processes_[i] || !processes_[i]->running()) continue;
        processes_[i].reset();  // stopped and waited for
        return true;
    }
    return false;
}

// The socket is named outright, so this works from the moment startAll() has found it. True means
// that swaymsg exited with 0.
bool WaylandDesktop::swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).exitCode == 0;
}

// With -r the reply is raw JSON instead of text laid out for people. An empty string stands for
// failure.
std::string WaylandDesktop::swaymsgReply(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_, "-r"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult reply = run(argv);
    return reply.exitCode == 0 ? reply.out : std::string();
}

// The argument goes to dbus-send as a single word with its type, such as string:abc, and may
// contain spaces, unlike in screenCastBackendCall().
CommandResult WaylandDesktop::callShortcutsBackend(const std::string& method,
                                                   const std::string& argument) const {
    return run({"dbus-send", "--session", "--print-reply", std::string("--dest=") + kShortcutsBackendName,
                "/org/freedesktop/portal/desktop", "org.vistrel.test.Shortcuts." + method, argument});
}

std::vector<std::string> WaylandDesktop::screenCastBackendCall(const std::string& method,
                                                               const std::string& argument) {
    std::vector<std::string> argv = {"dbus-send",
                                     "--session",
                                     "--print-reply",
                                     std::string("--dest=") + kScreenCastBackendName,
                                     "/org/freedesktop/portal/desktop",
                                     "org.vistrel.test.ScreenCast." + method};
    // One dbus-send argument per word.
    std::istringstream words(argument);
    // "uint32:1 string:a" becomes two arguments and an empty string none at all; a value with a
    // space in it cannot be passed this way.
    for (std::string word; words >> word;) argv.push_back(word);
    return argv;
}

CommandResult WaylandDesktop::callScreenCastBackend(const std::string& method,
                                                    const std::string& argument) const {
    return run(screenCastBackendCall(method, argument));
}

// Takes #RRGGBB. The result says that sway took the command, not that the colour has been drawn;
// paint() waits for that.
bool WaylandDesktop::setBackground(const std::string& colour) const {
    return swaymsg({"output", kOutput, "bg", colour, "solid_color"});
}

// Fills the output with a colour and returns true once the window has reported it. The first call
// starts the window with the colour as its argument, later ones send a line through the pipe. The
// pipe stays open until the destructor, so the window sees no end of input between colours.
bool WaylandDesktop::paint(const std::string& colour) {
    if (colour.size() != 7 || colour[0] != '#') return false;
    if (colourCommands_ < 0) {
        // A pipe by name, held open for writing here first so that the window's open does not wait.
        const std::string fifo = work_ + "/colour-commands";
        if (mkfifo(fifo.c_str(), 0600) != 0) return false;
        colourCommands_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (colourCommands_ < 0) return false;
        launch("wayland-colour",
               {VISTREL_WAYLAND_COLOUR, std::to_string(width_), std::to_string(height_), colour.substr(1)},
               {}, fifo);
        // Counts the colours handed over, while the window numbers them from 0: after the third
        // call this is 3 and the line awaited is "shown 2".
        coloursShown_ = 1;
    } else {
        const std::string line = colour.substr(1) + "\n";
        if (write(colourCommands_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        ++coloursShown_;
    }
    // The newline is part of the search, so that "shown 1" is not found in "shown 10".
    const std::string shown = "shown " + std::to_string(coloursShown_ - 1) + "\n";
    const auto isShown = [&] {
        return readTail(logs_ + "/wayland-colour.log", 64).find(shown) != std::string::npos;
    };
    // Looked up at each call, because stop() may have emptied the slot; the result is then false
    // without a wait.
    ChildProcess* window = nullptr;
    for (size_t i = 0; i < processes_.size(); ++i)
        if (names_[i] == "wayland-colour") window = processes_[i].get();
    // The wait also ends when the window exits, which spares the full bound; the last isShown()
    // tells the two endings apart.
    return window && waitUntil([&] { return isShown() || !window->running(); }, kStartBound) && isShown();
}

// Asks the bus itself through run(), so with the desktop's user and bus address. A failed call
// counts as not owned, which lets the start keep polling.
bool WaylandDesktop::busNameOwned(const std::string& name) const {
    const CommandResult reply =
        run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    return reply.exitCode == 0 && reply.out.find("boolean true") != std::string::npos;
}

}  // namespace testsupport
