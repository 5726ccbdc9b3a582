// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Test displays: a private Xvfb server per test program (never the user's display), an optional
// openbox window manager on it, and bounded waits for conditions on it.

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Polls condition until it holds or timeout passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The user's own folders (configuration, cache, data, runtime) made private to one test program, so that
// nothing it or the programs it starts write reaches the real home; removed when the program ends.
class PrivateUserFolders {
  public:
    PrivateUserFolders();
    ~PrivateUserFolders();
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

  private:
    std::string root_;
};

class XvfbServer {
  public:
    // Starts Xvfb on a free display number and waits until it accepts connections. extraArguments go
    // last on its command line (say "-extension", "RECORD" to leave out an extension it has by default).
    explicit XvfbServer(int width = 1280, int height = 1024, int depth = 24,
                        const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    pid_t pid() const { return pid_; }
    // Sets DISPLAY to this server for the rest of the process.
    void makeDefault() const;

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Xephyr, a nested X server shown as a window on host (a display with no window manager). Its screen
// takes the window's size when the window is resized, and RandR tells its clients, as a real screen's
// does when its mode changes.
class NestedXServer {
  public:
    NestedXServer(const std::string& host, int width, int height);
    ~NestedXServer();
    NestedXServer(const NestedXServer&) = delete;
    NestedXServer& operator=(const NestedXServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    // Resizes the screen; returns whether it took the new size within a bound.
    bool resize(int width, int height);

  private:
    pid_t pid_ = -1;
    std::string name_, host_;
};

// openbox, a reparenting window manager, on the given display; stopped on destruction.
class WindowManager {
  public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

  private:
    pid_t pid_ = -1;
};

// How a child program starts, read at the call: ChildOptions().in(folder).outputTo(file).
struct ChildOptions {
    std::vector<std::string> changes;   // VAR=value set or replaced; VAR alone removed
    std::string folder;                 // its working folder; empty: this process's
    std::string inputFile;              // its standard input; empty: this process's
    std::string outputFile, errorFile;  // its standard output and error; empty: this process's

    ChildOptions& environment(std::vector<std::string> variables) {
        changes = std::move(variables);
        return *this;
    }
    ChildOptions& in(std::string workingFolder) {
        folder = std::move(workingFolder);
        return *this;
    }
    ChildOptions& inputFrom(std::string file) {
        inputFile = std::move(file);
        return *this;
    }
    ChildOptions& outputTo(std::string file) {
        outputFile = std::move(file);
        return *this;
    }
    ChildOptions& errorsTo(std::string file) {
        errorFile = std::move(file);
        return *this;
    }
};

// A program started with arguments, never through a shell; killed on destruction if still running.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnvironment = {});
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit up to timeout; returns the exit code, or -1 (killed, signalled or timed out).
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool signalled() const { return signalled_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    bool signalled_ = false;
};

}  // namespace testsupport
