// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/Command.h"

namespace testsupport {

// Gives tests throwaway XDG folders and starts the X servers, the window manager and the programs
// they work with. The launching constructors go through spawn, which forks and prepares the
// child's environment and streams; the matching destructors go through stop, which ends and reaps
// the child. A server's constructor blocks until the server has reported its display number, so
// the display name it stores can be handed straight to a window manager or client. Readiness,
// resizing and exit are polled for with waitUntil rather than with fixed delays.
PrivateUserFolders::PrivateUserFolders() {
    char pattern[] = "/tmp/vistrel-test-home-XXXXXX";
    if (!mkdtemp(pattern)) return;  // the real folders, then: the tests still run
    // Stays empty when no folder was made, which tells the destructor that there is nothing to
    // remove.
    root_ = pattern;
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, folder] : folders) {
        const std::string path = root_ + "/" + folder;
        // A variable changes only once its folder exists. Mode 0700 matters for XDG_RUNTIME_DIR,
        // which must be accessible to its owner alone.
        if (mkdir(path.c_str(), 0700) == 0) setenv(variable, path.c_str(), 1);
    }
}

PrivateUserFolders::~PrivateUserFolders() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing out of a destructor.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// With 12 ms and a quick condition the tests fall at about 0, 5, 10 and 15 ms, and the last one
// ends the wait. A condition that itself blocks can overrun the timeout.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// Returns the child's pid, or -1 when fork failed. A program that cannot be executed is not
// reported here: the child exits with 127.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options,
            int keepFd = -1, bool quiet = true) {
    // The strings and pointer arrays are built before fork, so the child need not allocate memory
    // for them. argv and envp only borrow from program, args and env.
    std::vector<std::string> env = environmentWith(options.changes);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own keeps a Ctrl-C in the tests' terminal from reaching the child
        // directly.
        setpgid(0, 0);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            // When the pipe a server reports through happens to be descriptor 2, silencing stderr
            // would cut it off.
            if (keepFd != STDERR_FILENO) dup2(null, STDERR_FILENO);
        }
        // Applied after the quiet step, so a named file wins over /dev/null.
        const std::pair<const std::string&, int> redirections[] = {{options.outputFile, STDOUT_FILENO},
                                                                   {options.errorFile, STDERR_FILENO}};
        for (const auto& [file, target] : redirections) {
            if (file.empty()) continue;
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, target) < 0) _exit(127);
        }
        if (!options.inputFile.empty()) {
            const int fd = open(options.inputFile.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(127);
        }
        // Comes after the redirections, so their relative paths are resolved in the parent's
        // folder and not in options.folder.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(127);
        // The search for a bare program name uses the PATH of the calling process, not one set in
        // envp.
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Asks with SIGTERM, allows five seconds, then forces the end with SIGKILL. The guard matters
// because kill treats 0 and -1 as whole sets of processes; pid becomes -1 at the end, so a second
// call does nothing.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// The display number a server writes through -displayfd once it accepts connections.
std::string readDisplayNumber(int fd) {
    // Reads up to the newline, so "97\n" gives "97". If the server exits without writing, the pipe
    // ends and the result is empty.
    std::string number;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') number += c;
    close(fd);
    return number;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth, const std::vector<std::string>& extraArguments) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> args = {
        "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
        "-noreset",   "+extension",           "RECORD"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    pid_ = spawn("Xvfb", args, {}, fds[1]);
    // The parent's write end must be closed before reading, or the read would never see the end of
    // the pipe if the server died.
    close(fds[1]);
    const std::string number = readDisplayNumber(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    stop(pid_);
}

void XvfbServer::makeDefault() const {
    setenv("DISPLAY", name_.c_str(), 1);
}

NestedXServer::NestedXServer(const std::string& host, int width, int height) : host_(host) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // DISPLAY names the host, on which Xephyr shows its window; name_ below is the display it
    // serves itself.
    pid_ = spawn("Xephyr",
                 {"-displayfd", std::to_string(fds[1]), "-screen",
                  std::to_string(width) + "x" + std::to_string(height), "-resizeable", "-nolisten", "tcp",
                  "-noreset", "+extension", "RECORD"},
                 ChildOptions().environment({"DISPLAY=" + host}), fds[1]);
    close(fds[1]);
    const std::string number = readDisplayNumber(fds[0]);
    if (number.empty()) throw std::runtime_error("Xephyr did not start");
    name_ = ":" + number;
}

NestedXServer::~NestedXServer() {
    stop(pid_);
}

// Resizes the window on the host, then waits until the nested server's own root has that size.
// False means that the host could not be opened or the size was not reached in time.
bool NestedXServer::resize(int width, int height) {
    Display* h = XOpenDisplay(host_.c_str());
    if (!h) return false;
    // Its window is the only top-level window on a host without a window manager.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(h, DefaultRootWindow(h), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(h, children[i], &attributes) && attributes.map_state == IsViewable)
            XResizeWindow(h, children[i], static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    if (children) XFree(children);
    // Makes sure the host has processed the resize requests before the connection closes.
    XSync(h, False);
    XCloseDisplay(h);
    return waitUntil([&] {
        Display* d = XOpenDisplay(name_.c_str());
        if (!d) return false;
        Window r;
        int x, y;
        unsigned w = 0, ht = 0, border, depth;
        XGetGeometry(d, DefaultRootWindow(d), &r, &x, &y, &w, &ht, &border, &depth);
        XCloseDisplay(d);
        return static_cast<int>(w) == width && static_cast<int>(ht) == height;
    });
}

WindowManager::WindowManager(const std::string& display) {
    pid_ = spawn("openbox", {"--sm-disable"}, ChildOptions().environment({"DISPLAY=" + display}));
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open " + display);
    // openbox announces itself on the root window once it manages the screen.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const bool up = waitUntil([&] {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // A missing property also returns Success, with a count of 0, so the count has to be
        // checked too.
        const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                              &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data) XFree(data);
        return found;
    });
    // openbox announces itself a moment before it handles map requests, and a window mapped in that
    // gap is never shown: wait until it frames a probe window of ours.
    const bool managing = up && waitUntil([&] {
                              // Each attempt needs a new probe, since one mapped too early would
                              // never be framed; after 500 ms it is dropped and another is tried.
                              const Window probe =
                                  XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
                              XMapWindow(d, probe);
                              XSync(d, False);
                              const bool framed = waitUntil(
                                  [&] {
                                      Window root = 0, parent = 0, *children = nullptr;
                                      unsigned count = 0;
                                      if (!XQueryTree(d, probe, &root, &parent, &children, &count))
                                          return false;
                                      if (children) XFree(children);
                                      // Framing reparents the probe, so its parent stops being the
                                      // root.
                                      return parent != root;
                                  },
                                  std::chrono::milliseconds(500));
                              XDestroyWindow(d, probe);
                              XSync(d, False);
                              return framed;
                          });
    XCloseDisplay(d);
    if (!managing) throw std::runtime_error("openbox did not start");
}

WindowManager::~WindowManager() {
    stop(pid_);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnvironment)
    : ChildProcess(program, args, ChildOptions().environment(extraEnvironment)) {}

// Unlike the servers, the program keeps the tests' output streams unless options name files.
// Returns without waiting for it to be ready.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
    pid_ = spawn(program, args, options, -1, false);
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (!exited_) stop(pid_);
}

bool ChildProcess::running() {
    if (exited_) return false;
    int status = 0;
    // This call also reaps the child, so its status can be had only once and is kept for later
    // calls.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        signalled_ = WIFSIGNALED(status);
        return false;
    }
    return true;
}

// Gives the exit code, such as 3 for exit(3), and -1 both on a timeout, which leaves the program
// running, and on death by a signal.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return !running(); }, timeout)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace testsupport
