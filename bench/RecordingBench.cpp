// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel's recording beside ffmpeg's x11grab, side by side on one virtual display that shows moving
// content over the whole screen: each codec with the same encoder settings on both sides (printed with
// the results). For each: the sample positions that hold a picture (and those lost in the first
// second), the recorder's CPU time per frame, the CPU time the X server spent meanwhile, and the files'
// sizes.
//
//   recording_bench [--codec NAME[,NAME...]] [--size WxH[,WxH...]] [--seconds N] [--fps N]
//                   [--scene moving|still] [--load N]
//
// NAME is one of: raw, mjpeg, h264, mpeg4, huffyuv, utvideo, ffv1, zmbv (default: all). WxH defaults to
// 1920x1080,1280x720; N to 10. Each size runs in a process of its own, on a display of that size.
// --fps: the rate of both recorders (default 30; grabreel's wizard offers up to 30, above that the bench
// sets the rate the command line would). --scene still: a still picture where one line changes every
// 200 ms instead of full motion. --load N: N busy loops run beside both recorders.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avifile/AVIFile.h"
#include "avifile/Compressors.h"
#include "bench/EncoderArguments.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/recorder/AviWriter.h"
#include "tests/support/Command.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtEvents.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
int benchFps = 30;  // set once from --fps, before any recording
std::string scene = "moving";
int busyLoops = 0;

struct Codec {
    const char* name;   // on the command line, from the codec table
    const char* label;  // in the table
    uint32_t fourcc;    // grabreel's compressor (its defaults: quality 0, key frames by default)
};

Codec codec(const char* label, uint32_t fourcc) {
    return {avifile::findCompressor(fourcc)->commandName, label, fourcc};
}

// grabreel's side is fixed by avifile/Compressors.cpp; ffmpeg is given the same (EncoderArguments.h).
const std::vector<Codec> kCodecs = {
    codec("Full Frames", makeFourCC('D', 'I', 'B', ' ')), codec("MJPEG", makeFourCC('M', 'J', 'P', 'G')),
    codec("H.264", makeFourCC('H', '2', '6', '4')),       codec("MPEG-4", makeFourCC('F', 'M', 'P', '4')),
    codec("Huffyuv", makeFourCC('H', 'F', 'Y', 'U')),     codec("Ut Video", makeFourCC('U', 'L', 'R', 'G')),
    codec("FFV1", makeFourCC('F', 'F', 'V', '1')),        codec("ZMBV", makeFourCC('Z', 'M', 'B', 'V')),
};

// The settings both sides use, as ffmpeg is given them.
std::string settingsOf(const Codec& codec) {
    std::string words;
    for (const std::string& argument : bench::ffmpegEncoderArguments(codec.fourcc, benchFps))
        words += (words.empty() ? "" : " ") + argument;
    return words;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t afterName = line.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(line.substr(afterName + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Positions {
    int filled = 0;
    int lostInFirstSecond = 0;
};

// The positions that hold a picture (empty chunks mark positions without one).
Positions positionsIn(const std::string& file, int positions) {
    std::istringstream packets(testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                 "-show_entries", "packet=dts,size", "-of", "csv=p=0", file})
                                   .out);
    std::set<long> filled;
    // An AVI chunk's decoding time is its position.
    for (std::string line; std::getline(packets, line);) {
        long dts = 0, size = 0;
        if (std::sscanf(line.c_str(), "%ld,%ld", &dts, &size) == 2 && size > 0 && dts >= 0 && dts < positions)
            filled.insert(dts);
    }
    Positions result;
    result.filled = static_cast<int>(filled.size());
    for (int position = 0; position < benchFps; ++position)
        result.lostInFirstSecond += filled.count(position) ? 0 : 1;
    return result;
}

// The X server's CPU time sampled every quarter second while a recording runs: seconds since its start,
// server seconds so far.
using ServerSamples = std::vector<std::pair<double, double>>;

// The server's CPU in ms per second between 2 s into the recording and 1 s before its end, which leaves
// out the start (and the wizard) and the end.
double steadyServerMsPerSecond(const ServerSamples& samples, int seconds) {
    const std::pair<double, double>* from = nullptr;
    const std::pair<double, double>* to = nullptr;
    for (const auto& sample : samples) {
        if (!from && sample.first >= 2) from = &sample;
        if (sample.first <= seconds - 1) to = &sample;
    }
    if (!from || !to || to->first <= from->first) return 0;
    return 1000 * (to->second - from->second) / (to->first - from->first);
}

struct Run {
    Positions positions;
    double recorderCpu = 0;  // seconds
    double serverCpu = 0;    // seconds
    double steadyServerMsPerSecond = 0;
    double memoryGrowthMb = 0;  // resident memory at the end less a second into the recording
};

// This process's resident memory in MiB.
double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

Run recordWithGrabreel(pid_t server, const std::string& file, const Codec& codec, int seconds) {
    Application.Initialize(qApp);
    Application.setMessageBoxObserver([](const MessageBoxRequest&) { return IDOK; });
    Run run;
    {
        TCaptureForm form;
        form.show();
        form.FPSCombo->setCurrentIndex(4);  // "30"
        form.MCurCBox->setChecked(false);   // no cursor, as ffmpeg is told
        form.MCurCBoxClick();
        form.NextBtn->click();  // the entire screen: on to the output file
        // As the command line sets it, for rates other than the list's 30: the file's stream takes the
        // rate when the file is chosen, the recording at Start (each Next takes the list's rate again).
        FramesPerSecond = benchFps;
        testsupport::answerSaveDialog(file);
        form.BrowseBtn->click();
        form.NextBtn->click();
        CompressOptions = {};
        CompressOptions.fccType = streamtypeVIDEO;
        CompressOptions.fccHandler = codec.fourcc;
        form.NextBtn->setEnabled(true);
        form.NextBtn->click();
        form.SecondsSpinEdit->setValue(seconds);
        FramesPerSecond = benchFps;
        const double before = cpuSeconds(RUSAGE_SELF);
        const double serverBefore = processCpuSeconds(server);
        // Once the pool, the compressor and the file are in full use, memory must stay where it is.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        double settledMb = 0, lastMb = 0;
        ServerSamples serverSamples;
        std::optional<std::chrono::steady_clock::time_point> recordingSince;
        QTimer sampler;
        sampler.setInterval(250);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!Recording) return;
            const auto now = std::chrono::steady_clock::now();
            if (!recordingSince) recordingSince = now;
            serverSamples.emplace_back(std::chrono::duration<double>(now - *recordingSince).count(),
                                       processCpuSeconds(server));
            if (now < settled) return;
            lastMb = residentMb();
            if (settledMb == 0) settledMb = lastMb;
        });
        sampler.start();
        QTimer bound;  // a recording that never ends stops the run rather than the machine
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { Application.Terminate(); });
        bound.start(std::chrono::seconds(seconds + 60));
        form.StartBtn->click();
        Application.Run();  // the program's own event loop, until the recording has ended
        run.memoryGrowthMb = lastMb - settledMb;
        run.recorderCpu = cpuSeconds(RUSAGE_SELF) - before;
        run.serverCpu = processCpuSeconds(server) - serverBefore;
        run.steadyServerMsPerSecond = steadyServerMsPerSecond(serverSamples, seconds);
    }
    Application.setMessageBoxObserver({});
    run.positions = positionsIn(file, seconds * benchFps);
    // A file at another rate would count the wrong positions: say so rather than print its figures.
    const std::string rate =
        testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=r_frame_rate", "-of", "csv=p=0", file})
            .out;
    if (rate.rfind(std::to_string(benchFps) + "/1", 0) != 0) {
        std::fprintf(stderr, "recording_bench: grabreel's %s file is at %s fps, not %d\n", codec.name,
                     rate.substr(0, rate.find('\n')).c_str(), benchFps);
        run.positions = {};
    }
    return run;
}

Run recordWithFfmpeg(pid_t server, const std::string& display, const std::string& size,
                     const std::string& file, const Codec& codec, int seconds) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "x11grab",
                                     "-draw_mouse",
                                     "0",
                                     "-framerate",
                                     std::to_string(benchFps),
                                     "-video_size",
                                     size,
                                     "-i",
                                     display,
                                     "-t",
                                     std::to_string(seconds)};
    const std::vector<std::string> encoder = bench::ffmpegEncoderArguments(codec.fourcc, benchFps);
    args.insert(args.end(), encoder.begin(), encoder.end());
    // Every captured frame keeps its own time: no copies made up for missed positions (two frames in
    // one position keep the first, as grabreel does).
    args.insert(args.end(), {"-fps_mode", "vfr", file});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Run run;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const double serverBefore = processCpuSeconds(server);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    int status = 0;
    ServerSamples serverSamples;
    const auto started = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        serverSamples.emplace_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            processCpuSeconds(server));
    }
    run.steadyServerMsPerSecond = steadyServerMsPerSecond(serverSamples, seconds);
    run.recorderCpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    run.serverCpu = processCpuSeconds(server) - serverBefore;
    run.positions = positionsIn(file, seconds * benchFps);
    return run;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

double perFrameMs(double cpuSeconds, const Run& run) {
    return run.positions.filled ? 1000 * cpuSeconds / run.positions.filled : 0;
}

// One display size, every chosen codec.
int benchOneSize(int argc, char** argv, const std::string& size, const std::vector<std::string>& codecs,
                 int seconds) {
    const size_t x = size.find('x');
    const int width = std::stoi(size.substr(0, x)), height = std::stoi(size.substr(x + 1));
    testsupport::XvfbServer server(width, height);
    server.makeDefault();
    // Moving content over the whole screen, from the tool built beside this program.
    const fs::path shown = fs::temp_directory_path() / ("moving-picture-" + std::to_string(getpid()));
    std::vector<std::string> pictureArguments = {size};
    if (scene == "still") pictureArguments.push_back("still");
    testsupport::ChildProcess picture(
        (fs::read_symlink("/proc/self/exe").parent_path() / "moving_picture").string(), pictureArguments,
        testsupport::ChildOptions().outputTo(shown.string()));
    std::error_code unread;
    if (!testsupport::waitUntil([&] { return fs::file_size(shown, unread) > 0 && !unread; })) {
        std::fprintf(stderr, "recording_bench: the moving picture did not show\n");
        return 1;
    }
    fs::remove(shown);
    const auto app = testsupport::makeApplication(testsupport::QtPlatform::Xcb, argc, argv);
    const fs::path folder = fs::temp_directory_path() / ("recording-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int positions = seconds * benchFps;

    // The load runs through both recorders of every codec, the same for both sides.
    std::vector<std::unique_ptr<testsupport::ChildProcess>> load;
    for (int i = 0; i < busyLoops; ++i)
        load.push_back(std::make_unique<testsupport::ChildProcess>(
            "sh", std::vector<std::string>{"-c", "while :; do :; done"}));
    std::printf(
        "%s, %d fps, %d s (%d positions), %s scene, %d busy loops; grabreel / ffmpeg x11grab "
        "(-fps_mode vfr), no cursor\n",
        size.c_str(), benchFps, seconds, positions, scene.c_str(), busyLoops);
    std::printf("%-11s %-24s %-14s %-6s %-26s %-17s %-15s  %s\n", "codec", "filled (lost in 1st s)",
                "CPU ms/frame", "ratio", "X server CPU s (ms/frame)", "X steady ms/s", "file MiB",
                "settings on both sides");
    std::vector<std::pair<const char*, double>> memory;
    for (const Codec& codec : kCodecs) {
        if (std::find(codecs.begin(), codecs.end(), codec.name) == codecs.end()) continue;
        // Each recording starts with the files before it on the disk, so their write-back is measured in
        // neither side's recording.
        ::sync();
        const fs::path ourFile = folder / (std::string(codec.name) + "-g.avi"),
                       theirFile = folder / (std::string(codec.name) + "-f.avi");
        const Run ours = recordWithGrabreel(server.pid(), ourFile.string(), codec, seconds);
        ::sync();
        const Run theirs =
            recordWithFfmpeg(server.pid(), server.name(), size, theirFile.string(), codec, seconds);
        char filled[64], cpu[64], serverCpu[64];
        std::snprintf(filled, sizeof filled, "%.1f%% (%d) / %.1f%% (%d)",
                      100.0 * ours.positions.filled / positions, ours.positions.lostInFirstSecond,
                      100.0 * theirs.positions.filled / positions, theirs.positions.lostInFirstSecond);
        const double oursMs = perFrameMs(ours.recorderCpu, ours),
                     theirsMs = perFrameMs(theirs.recorderCpu, theirs);
        std::snprintf(cpu, sizeof cpu, "%.1f / %.1f", oursMs, theirsMs);
        // Per frame too: the side that fills more positions asks the server for more copies.
        std::snprintf(serverCpu, sizeof serverCpu, "%.2f / %.2f (%.1f / %.1f)", ours.serverCpu,
                      theirs.serverCpu, perFrameMs(ours.serverCpu, ours),
                      perFrameMs(theirs.serverCpu, theirs));
        char steady[64];
        std::snprintf(steady, sizeof steady, "%.0f / %.0f", ours.steadyServerMsPerSecond,
                      theirs.steadyServerMsPerSecond);
        // A smaller CPU cost bought with a bigger file is a cost too.
        std::error_code noFile;
        const double oursMiB = static_cast<double>(fs::file_size(ourFile, noFile)) / (1 << 20),
                     theirsMiB = static_cast<double>(fs::file_size(theirFile, noFile)) / (1 << 20);
        char files[64];
        std::snprintf(files, sizeof files, "%.1f / %.1f", oursMiB, theirsMiB);
        std::printf("%-11s %-24s %-14s %-6.2f %-26s %-17s %-15s  %s\n", codec.label, filled, cpu,
                    theirsMs > 0 ? oursMs / theirsMs : 0.0, serverCpu, steady, files,
                    settingsOf(codec).c_str());
        std::fflush(stdout);
        memory.emplace_back(codec.label, ours.memoryGrowthMb);
    }
    std::printf("grabreel's resident memory from 1 s into each recording to its end, MiB:");
    for (const auto& [label, growth] : memory) std::printf(" %s %+.1f", label, growth);
    std::printf("\n");
    // RECORDING_BENCH_KEEP=1 keeps the recordings for a closer look (which positions are missing, say).
    if (const char* keep = std::getenv("RECORDING_BENCH_KEEP"); keep && *keep == '1') {
        std::printf("recordings kept in %s\n", folder.c_str());
        return 0;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> codecs, sizes = {"1920x1080", "1280x720"};
    for (const Codec& codec : kCodecs) codecs.push_back(codec.name);
    int seconds = 10;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
        const std::set<std::string> known = {"--codec", "--size", "--seconds", "--fps", "--scene", "--load"};
        if (value.empty() || !known.count(option) ||
            (option == "--scene" && value != "moving" && value != "still")) {
            std::fprintf(stderr,
                         "usage: %s [--codec NAME[,NAME...]] [--size WxH[,WxH...]] [--seconds N] [--fps N] "
                         "[--scene moving|still] [--load N]\n",
                         argv[0]);
            return 2;
        }
        if (option == "--codec") codecs = splitList(value);
        if (option == "--size") sizes = splitList(value);
        if (option == "--seconds") seconds = std::max(2, std::atoi(value.c_str()));
        if (option == "--fps") benchFps = std::clamp(std::atoi(value.c_str()), 10, 60);
        if (option == "--scene") scene = value;
        if (option == "--load") busyLoops = std::clamp(std::atoi(value.c_str()), 0, 8);
    }
    // A name that matches no codec would print an empty table and look like a run.
    for (const std::string& name : codecs) {
        if (std::none_of(kCodecs.begin(), kCodecs.end(), [&](const Codec& c) { return name == c.name; })) {
            std::string names;
            for (const Codec& c : kCodecs) names += std::string(names.empty() ? "" : ", ") + c.name;
            std::fprintf(stderr, "%s: no codec is called \"%s\"; the names are %s\n", argv[0], name.c_str(),
                         names.c_str());
            return 2;
        }
    }
    if (sizes.size() == 1) return benchOneSize(argc, argv, sizes[0], codecs, seconds);

    // A display of its own for each size: the toolkit keeps the display it started on.
    std::string codecList;
    for (const std::string& codec : codecs) codecList += (codecList.empty() ? "" : ",") + codec;
    for (const std::string& size : sizes) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], "--codec", codecList.c_str(), "--size", size.c_str(),
                  "--seconds", std::to_string(seconds).c_str(), "--fps", std::to_string(benchFps).c_str(),
                  "--scene", scene.c_str(), "--load", std::to_string(busyLoops).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::printf("\n");
    }
    return 0;
}
