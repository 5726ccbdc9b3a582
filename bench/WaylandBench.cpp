// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel on a headless Wayland desktop (sway, PipeWire, the ScreenCast portal) beside wf-recorder
// (wlr-screencopy and libavcodec) recording the same output with the same encoder settings, while the
// screen changes colour at the recording's rate. Per recorder: the positions that hold a picture (of
// those the time asks for at the rate), the CPU it spent, and CPU milliseconds per frame with their
// ratio. wf-recorder records at the rate the screen changes (its -r fails here with "Invalid pts"), so
// the changes come at the frame rate for both.
//
//   wayland_bench [--codec raw|mjpeg|...] [--seconds N] [--size WxH]

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avifile/Compressors.h"
#include "tests/support/Command.h"
#include "tests/support/WaylandDesktop.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::WaylandDesktop;

struct Options {
    std::string codec = "mjpeg";
    int seconds = 10;
    int width = 1280, height = 720;
    int fps = 10;
};

// utime + stime of a process in milliseconds, and whether it has ended (a zombie keeps its times until
// it is waited for).
bool cpuOf(pid_t pid, double& milliseconds, bool& ended) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    fields >> state;
    std::string skip;
    for (int i = 0; i < 10; ++i) fields >> skip;  // ppid .. cmajflt
    long long user = 0, system = 0;
    fields >> user >> system;
    milliseconds = static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    ended = state == "Z";
    return true;
}

// Waits for the process to end (within the bound) and returns its CPU time read just before it is
// waited for.
double cpuAtEnd(ChildProcess& program, std::chrono::seconds bound) {
    double milliseconds = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline && cpuOf(program.pid(), milliseconds, ended) && !ended)
        std::this_thread::sleep_for(10ms);
    program.waitForExit(5s);
    return milliseconds;
}

int packets(const std::string& file) {
    const std::string out =
        testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file})
            .out;
    return std::atoi(out.c_str());
}

// Non-empty pictures at distinct positions (grabreel's AVI has empty entries where no frame was).
int picturePositions(const std::string& file) {
    std::istringstream lines(testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                               "-show_entries", "packet=pts,size", "-of", "csv=p=0", file})
                                 .out);
    int filled = 0;
    for (std::string line; std::getline(lines, line);) {
        long long pts = -1, size = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &size) == 2 && size > 0) ++filled;
    }
    return filled;
}

// Changes the screen's colour at the frame rate until stopped, each colour presented before the next.
class Changer {
  public:
    Changer(WaylandDesktop& desktop, int fps)
        : thread_([this, &desktop, fps] {
              const auto period = std::chrono::microseconds(1000000 / fps);
              auto next = std::chrono::steady_clock::now();
              for (unsigned i = 0; !stop_; ++i) {
                  static const char* colours[] = {"#c03030", "#30c030", "#3030c0", "#c0c030"};
                  desktop.paint(colours[i % 4]);
                  next += period;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Changer() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool waitForFile(const std::string& file, ChildProcess& program) {
    return testsupport::waitUntil([&] { return std::filesystem::exists(file) || !program.running(); }, 30s) &&
           std::filesystem::exists(file);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--codec")
            options.codec = value;
        else if (name == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (name == "--size")
            std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height);
    }
    if (!testsupport::haveProgram("wf-recorder")) {
        std::fprintf(stderr, "wf-recorder is not installed (scripts/install-deps installs it)\n");
        return 1;
    }
    // The codec table's row for the name, as the command line finds it.
    const std::vector<avifile::CompressorInfo> known = avifile::knownCompressors();
    const avifile::CompressorInfo* compressor = nullptr;
    for (const avifile::CompressorInfo& c : known)
        if (options.codec == c.commandName) compressor = &c;
    if (!compressor) {
        std::fprintf(stderr, "unknown codec %s\n", options.codec.c_str());
        return 2;
    }
    // wf-recorder with the encoder, pixel format and options of the same table row.
    std::vector<std::string> peerEncoder;
    if (!compressor->encoder) {
        peerEncoder = {"-c", "rawvideo", "-x", "bgra"};
    } else {
        avifile::EncoderSettings settings;
        settings.rate = static_cast<uint32_t>(options.fps);
        const avifile::EncoderSetup setup = avifile::encoderSetup(*compressor, settings);
        peerEncoder = {"-c", setup.encoder, "-x", setup.pixelFormat};
        for (const auto& [name, value] : setup.options) {
            peerEncoder.push_back("-p");
            peerEncoder.push_back(name + "=" + value);
        }
    }

    WaylandDesktop desktop(options.width, options.height);
    if (!desktop.running()) {
        std::fprintf(stderr, "the test desktop did not start: %s\n", desktop.failure().c_str());
        return 1;
    }
    const int expected = options.seconds * options.fps;
    // The colour window is started here, before either recorder and the changers' threads.
    if (!desktop.paint("#000000")) {
        std::fprintf(stderr, "the colour window did not show\n");
        return 1;
    }

    // grabreel
    double grabreelCpu = 0;
    int grabreelFilled = 0, grabreelFrames = 0;
    {
        const std::string file = desktop.folder() + "/grabreel.avi";
        Changer changer(desktop, options.fps);
        auto program = desktop.start(
            {VISTREL_BIN_DIR "/grabreel", "--record", file, "--screen", "--seconds",
             std::to_string(options.seconds), "--fps", std::to_string(options.fps), "--codec", options.codec},
            ChildOptions().outputTo(file + ".out").errorsTo(file + ".err"));
        if (!waitForFile(file, *program)) {
            std::fprintf(stderr, "grabreel did not record\n");
            return 1;
        }
        grabreelCpu = cpuAtEnd(*program, std::chrono::seconds(options.seconds + 30));
        grabreelFilled = picturePositions(file);
        grabreelFrames = packets(file);
    }

    // wf-recorder, stopped with SIGINT after the same time from its file's appearance
    double peerCpu = 0;
    int peerFrames = 0;
    {
        const std::string file = desktop.folder() + "/wf-recorder.avi";
        Changer changer(desktop, options.fps);
        std::vector<std::string> peer = {"wf-recorder", "-o", WaylandDesktop::kOutput, "-f", file,
                                         "-m",          "avi"};
        peer.insert(peer.end(), peerEncoder.begin(), peerEncoder.end());
        auto program = desktop.start(peer, ChildOptions().outputTo(file + ".out").errorsTo(file + ".err"));
        if (!waitForFile(file, *program)) {
            std::fprintf(stderr, "wf-recorder did not record\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
        kill(program->pid(), SIGINT);
        peerCpu = cpuAtEnd(*program, 30s);
        peerFrames = packets(file);
    }

    const double grabreelPerFrame = grabreelFrames > 0 ? grabreelCpu / grabreelFrames : 0;
    const double peerPerFrame = peerFrames > 0 ? peerCpu / peerFrames : 0;
    std::printf("%dx%d, %s, %d s at %d fps (%d positions), the screen changed colour at that rate\n",
                options.width, options.height, options.codec.c_str(), options.seconds, options.fps, expected);
    std::printf("%-12s %10s %10s %12s %14s\n", "recorder", "filled", "frames", "CPU ms", "CPU ms/frame");
    std::printf("%-12s %6d/%-3d %10d %12.0f %14.2f\n", "grabreel", grabreelFilled, expected, grabreelFrames,
                grabreelCpu, grabreelPerFrame);
    std::printf("%-12s %10s %10d %12.0f %14.2f\n", "wf-recorder", "-", peerFrames, peerCpu, peerPerFrame);
    if (peerPerFrame > 0)
        std::printf("grabreel / wf-recorder CPU per frame: %.2f\n", grabreelPerFrame / peerPerFrame);
    return 0;
}
