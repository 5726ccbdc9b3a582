// SPDX-License-Identifier: GPL-2.0-or-later
// What sound costs beside the pictures: the same recording by grabreel's command line with and without
// --audio system, in turns, on a virtual display and a sound server of the bench's own. For each: the
// program's CPU time per second recorded, and the time from its start to its exit.
//
//   sound_bench [--seconds N] [--runs N] [--size WxH] [--codec NAME]
//
// Defaults: 10 seconds, 3 runs of each, 1280x720, mjpeg. The difference of the two CPU figures is
// sound's share, in percent of one core.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/SoundServer.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

// Runs grabreel as a child process once per recording and charges it with the growth in CPU time
// of this process's waited-for children. Each round records without sound and then with it, so
// both kinds meet similar conditions and give one difference per round. The display, sound server
// and folder are set up once and stay alive for all rounds. A recording that doesn't exit with 0
// ends the bench before any figures are printed.
extern char** environ;

namespace {

// User plus system time of the children already waited for, summed since this process began. The
// total only grows, so a caller needs the difference of two readings.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The initial values stand when fork or waitpid fails; the status of -1 then makes the caller
// stop.
struct Run {
    double cpuSeconds = -1;
    double wallSeconds = 0;
    int status = -1;
};

// Needs a path in the first argument, as execve doesn't search PATH. The given variables go ahead
// of the inherited ones because glibc's getenv returns the first match: the bench's DISPLAY wins
// over one already set.
Run record(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change or grow from here until
    // execve.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** e = environ; *e; ++e) variables.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    Run run;
    const double before = childrenCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's report goes nowhere: the bench prints its own.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Read after waitpid, since the kernel adds a child's time to this total only once it has been
    // waited for.
    run.cpuSeconds = childrenCpuSeconds() - before;
    // A child killed by a signal gets -1, so it can't pass for a clean exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Sorts its own copy, so the caller's values stay in run order. With an even count it takes the
// upper of the middle two: index 2 of 4.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10, runs = 3, width = 1280, height = 720;
    std::string codec = "mjpeg";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds")
            seconds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--runs")
            runs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--size")
            std::sscanf(value.c_str(), "%dx%d", &width, &height);
        else if (option == "--codec")
            codec = value;
        else {
            std::fprintf(stderr, "usage: sound_bench [--seconds N] [--runs N] [--size WxH] [--codec NAME]\n");
            return 2;
        }
    }
    const testsupport::XvfbServer display(width, height);
    const testsupport::SoundServer server;
    if (!server.ready()) {
        std::fprintf(stderr, "sound_bench: the sound server did not start: %s\n", server.why().c_str());
        return 1;
    }
    const testsupport::TemporaryFolder folder("sound-bench-");
    std::vector<std::string> environment = server.clientEnvironment();
    environment.push_back("DISPLAY=" + display.name());
    const std::string program = VISTREL_BIN_DIR "/grabreel";

    std::vector<double> cpu[2], wall[2], share;
    for (int r = 0; r < runs; ++r) {
        for (int withSound = 0; withSound < 2; ++withSound) {
            std::vector<std::string> arguments = {
                program,     "--force",
                "--record",  (std::filesystem::path(folder.path()) / "take.avi").string(),
                "--codec",   codec,
                "--seconds", std::to_string(seconds)};
            if (withSound) arguments.insert(arguments.end(), {"--audio", "system"});
            const Run run = record(arguments, environment);
            if (run.status != 0) {
                std::fprintf(stderr, "sound_bench: grabreel ended with status %d\n", run.status);
                return 1;
            }
            // 1.5 CPU seconds over a 10 second recording give 15 percent.
            cpu[withSound].push_back(run.cpuSeconds / seconds * 100);
            wall[withSound].push_back(run.wallSeconds - seconds);
        }
        // Subtracted within the round, before any median. Pictures at 10, 12, 20 and sound at 13,
        // 20, 21 differ by 3, 8, 1: the median is 3, while the medians themselves differ by 8.
        share.push_back(cpu[1].back() - cpu[0].back());
    }
    std::printf("%dx%d, %s, %d s, %d runs each (medians)\n", width, height, codec.c_str(), seconds, runs);
    std::printf("%-16s %-22s %s\n", "", "CPU, % of a core", "start to exit beyond the recording, s");
    std::printf("%-16s %-22.2f %.2f\n", "pictures", median(cpu[0]), median(wall[0]));
    std::printf("%-16s %-22.2f %.2f\n", "pictures+sound", median(cpu[1]), median(wall[1]));
    std::printf("sound's share: %.2f %% of a core (median of the runs' differences; each:", median(share));
    for (const double d : share) std::printf(" %.2f", d);
    std::printf(")\n");
    return 0;
}
