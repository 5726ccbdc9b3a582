// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

// Runs a child through fork and exec with pipes on its standard streams, then moves its input and
// output in one poll loop until the pipes are closed, and reaps it last. A descriptor of -1 means
// closed throughout: poll skips it, and the loop ends when none is left. The environment is built
// by copying this process's own and editing the copy, so the parent's stays as it was.
extern char** environ;

namespace testsupport {

namespace {

// A pipe whose ends close with it; both ends are close-on-exec, the child dups what it keeps.
struct Pipe {
    int read = -1, write = -1;
    bool open() {
        int fds[2];
        // Without close-on-exec the child would keep a write end of its own input pipe and never
        // see end of file there. The copies dup2 makes do not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        close(read);
        close(write);
    }
};

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const bool removal = change.find('=') == std::string::npos;
        // The key keeps its "=", so changing LANG matches "LANG=C" but not "LANGUAGE=en". Changes
        // apply in order: a later one for the same variable wins.
        const std::string key = removal ? change + "=" : change.substr(0, change.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        if (!removal) env.push_back(change);
    }
    return env;
}

CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options) {
    CommandResult result;
    if (argv.empty()) return result;
    Pipe in, out, err;
    // With errorsIntoOutput the err pipe stays at -1 on both ends and drops out of the loop below.
    if (!in.open() || !out.open() || (!options.errorsIntoOutput && !err.open())) return result;

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> env = environmentWith(options.changes);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into the strings of env, so env must not change or go away before the exec.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in.read, STDIN_FILENO);
        dup2(out.write, STDOUT_FILENO);
        dup2(options.errorsIntoOutput ? out.write : err.write, STDERR_FILENO);
        execvpe(args[0], args.data(), envp.data());
        // _exit skips the parent's exit handlers and unflushed stdio buffers, which the forked
        // child has copies of. A failed exec thus shows up as exit code 127.
        _exit(127);
    }
    Pipe::close(in.read);
    // While the parent holds a write end, reading that pipe never reaches end of file and the loop
    // would not finish.
    Pipe::close(out.write);
    Pipe::close(err.write);
    if (options.inputText.empty()) Pipe::close(in.write);

    // A program that stops reading its input early must not end the test with SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // Set after the fork, since an ignored signal stays ignored across exec and the child would
    // inherit it.
    sigaction(SIGPIPE, &ignore, &previous);
    size_t written = 0;
    char buffer[65536];
    // The loop waits for end of file, not for the child's exit: a background process that
    // inherited the output keeps it going.
    while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
        pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            const ssize_t n =
                write(in.write, options.inputText.data() + written, options.inputText.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n <= 0 || written == options.inputText.size()) Pipe::close(in.write);
        }
        for (int i = 1; i < 3; ++i) {
            // At the end of a stream poll may report POLLHUP without POLLIN, so any event leads to
            // a read, and its 0 closes the descriptor.
            if (!fds[i].revents) continue;
            int& fd = i == 1 ? out.read : err.read;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 1 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                Pipe::close(fd);
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;  // the working directory is not where tools are looked for
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // X_OK also holds for a directory that may be searched, hence the second test for a
        // regular file.
        if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return true;
    }
    return false;
}

}  // namespace testsupport
