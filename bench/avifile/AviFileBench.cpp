// SPDX-License-Identifier: GPL-2.0-or-later
// Compression cost at 1920 x 1080 for every available compressor, beside ffmpeg encoding the same raw
// frames into AVI with the same codec and settings in the same run.
//   avifile_bench [frames]    the table (default 60 frames; the slow Cinepak gets a tenth)
//   avifile_bench --large     a file over 4 GiB written and read back whole by ffprobe/ffmpeg
//   avifile_bench --refresh   the cost of keeping the header within half a second of the data: frames
//                             at 30 fps recorded with it and with the once-a-second refresh alone
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "avifile/Compressors.h"
#include "avifile/RiffAviWriter.h"
#include "bench/EncoderArguments.h"
#include "tests/support/Command.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

// A desktop-like picture: a still gradient background, a scrolling text-like area and a window that
// moves across it, so a good part of every frame changes. Bottom-up rows, as the grabber gives them.
void drawFrame(std::vector<uint8_t>& frame, int n) {
    frame.resize(kFrameBytes);
    const int winX = (n * 23) % (kWidth - 400), winY = (n * 11) % (kHeight - 300);
    for (int y = 0; y < kHeight; ++y) {
        const int top = kHeight - 1 - y;
        uint8_t* row = &frame[static_cast<size_t>(y) * kWidth * 4];
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = row + x * 4;
            const bool text =
                x > 100 && x < 900 && ((top + n * 4) % 18) < 12 && (((x * 7) ^ (top + n * 4)) % 11) < 5;
            const bool window = x >= winX && x < winX + 400 && top >= winY && top < winY + 300;
            p[0] = window ? 200 : static_cast<uint8_t>(x / 8);
            p[1] = text ? 20 : static_cast<uint8_t>(top / 5);
            p[2] = window ? static_cast<uint8_t>((x - winX) ^ (top - winY)) : 120;
            p[3] = 0;
        }
    }
}

double cpuMs(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct Measure {
    double seconds = 0;
    double cpuMsPerFrame = 0;
    bool ok = false;
};

Measure ours(uint32_t code, const std::vector<std::vector<uint8_t>>& frames, const std::string& path) {
    Measure m;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source, compressed;
    if (AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr) != 0) return m;
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    info.dwSuggestedBufferSize = kFrameBytes;
    info.rcFrame = {0, 0, kWidth, kHeight};
    AVIFileCreateStream(file.get(), source.put(), &info);
    AVICOMPRESSOPTIONS options{};
    options.fccHandler = code;
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biSizeImage = kFrameBytes;
    bool ok = AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr) == 0 &&
              AVIStreamSetFormat(compressed.get(), 0, &h, sizeof(h)) == 0;
    for (size_t i = 0; ok && i < frames.size(); ++i)
        ok = AVIStreamWrite(compressed.get(), static_cast<int32_t>(i), 1, frames[i].data(), kFrameBytes,
                            AVIIF_KEYFRAME, nullptr, nullptr) == 0;
    // The last chunks and the final index are part of the work, and of whether it succeeded.
    const bool sourceReleased = source.release() == 0;
    const bool compressedReleased = compressed.release() == 0;
    ok = file.release() == 0 && compressedReleased && sourceReleased && ok;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    m.cpuMsPerFrame = (cpuMs(after) - cpuMs(before)) / static_cast<double>(frames.size());
    m.ok = ok;
    return m;
}

Measure ffmpeg(const std::vector<std::string>& codecArgs, const std::string& raw, size_t frameCount,
               const std::string& out) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error",     "-y", "-f", "rawvideo", "-pix_fmt",
                                     "bgra",   "-s", "1920x1080", "-r", "30", "-i",       raw};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(out);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpuMsPerFrame = cpuMs(usage) / static_cast<double>(frameCount);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

int table(size_t frameCount, const std::string& dir) {
    std::vector<std::vector<uint8_t>> frames(frameCount);
    for (size_t i = 0; i < frameCount; ++i) drawFrame(frames[i], static_cast<int>(i));
    // ffmpeg reads the same pictures top-down.
    const std::string raw = dir + "/frames.bgra";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const auto& f : frames)
            for (int y = kHeight - 1; y >= 0; --y)
                out.write(reinterpret_cast<const char*>(&f[static_cast<size_t>(y) * kWidth * 4]), kWidth * 4);
    }
    AVIFileInit();
    std::printf("%-30s %7s %9s %9s | %7s %9s | %9s\n", "compressor (1920x1080)", "fps", "cpu ms/f", "MB",
                "ffmpeg", "cpu ms/f", "cpu ratio");
    for (const avifile::CompressorInfo& c : avifile::availableCompressors()) {
        // Cinepak's encoder takes seconds per 1080p frame.
        const size_t count =
            c.fourcc == makeFourCC('c', 'v', 'i', 'd') ? std::max<size_t>(frameCount / 10, 2) : frameCount;
        std::vector<std::vector<uint8_t>> used(frames.begin(),
                                               frames.begin() + static_cast<std::ptrdiff_t>(count));
        const std::string ourFile = dir + "/ours.avi", theirFile = dir + "/ffmpeg.avi";
        const Measure a = ours(c.fourcc, used, ourFile);
        const double megabytes = static_cast<double>(std::filesystem::file_size(ourFile)) / 1e6;
        std::string rawPart = raw;
        if (count != frameCount) {
            rawPart = dir + "/part.bgra";
            std::filesystem::copy_file(raw, rawPart, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(rawPart, count * kFrameBytes);
        }
        const Measure b = ffmpeg(bench::ffmpegEncoderArguments(c.fourcc, 30), rawPart, count, theirFile);
        std::printf("%-30s %7.1f %9.1f %9.1f | %7.1f %9.1f | %8.2fx%s\n", c.name, count / a.seconds,
                    a.cpuMsPerFrame, megabytes, count / b.seconds, b.cpuMsPerFrame,
                    a.cpuMsPerFrame / b.cpuMsPerFrame, a.ok && b.ok ? "" : "  (failed)");
        std::fflush(stdout);
    }
    AVIFileExit();
    return 0;
}

// Uncompressed 1080p frames until the file passes 4 GiB, then ffprobe counts every packet and ffmpeg
// decodes the last frame, which must be the one written last.
int large(const std::string& dir) {
    const std::string path = dir + "/large.avi";
    const int count = static_cast<int>((uint64_t{4} << 30) / kFrameBytes) + 40;
    std::vector<uint8_t> frame;
    AVIFileInit();
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source, compressed;
    AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr);
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    info.rcFrame = {0, 0, kWidth, kHeight};
    AVIFileCreateStream(file.get(), source.put(), &info);
    AVICOMPRESSOPTIONS options{};
    options.fccHandler = avifile::kFullFramesCode;
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, 32, 0, static_cast<uint32_t>(kFrameBytes), 0, 0, 0, 0};
    AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr);
    AVIStreamSetFormat(compressed.get(), 0, &h, sizeof(h));
    int written = 0;
    for (int i = 0; i < count; ++i) {
        drawFrame(frame, i % 50);
        // Position 100 is left out: the gap must keep its time after 4 GiB too.
        if (i == 100) continue;
        if (AVIStreamWrite(compressed.get(), i, 1, frame.data(), kFrameBytes, AVIIF_KEYFRAME, nullptr,
                           nullptr) != 0)
            break;
        ++written;
    }
    source.release();
    compressed.release();
    const bool finished = file.release() == 0;
    AVIFileExit();
    const auto size = std::filesystem::file_size(path);
    const std::string packets =
        testsupport::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path})
            .out;
    std::string last = testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts", "-of", "csv=p=0", path})
                           .out;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.find_last_of('\n') + 1);  // npos + 1: the whole text
    std::printf(
        "large file: %.2f GiB, %d frames written, ffprobe reads %d packets, last at position %d (expected "
        "%d)\n",
        static_cast<double>(size) / (1 << 30), written, std::atoi(packets.c_str()), std::atoi(last.c_str()),
        count - 1);
    const bool whole = finished && size > (uint64_t{4} << 30) && std::atoi(packets.c_str()) == written &&
                       std::atoi(last.c_str()) == count - 1;
    std::filesystem::remove(path);
    std::printf("%s\n", whole ? "whole" : "NOT WHOLE");
    return whole ? 0 : 1;
}

// Frames at 30 fps positions written as fast as they come, once with the header kept within half a
// second of the data and once refreshed only once a second, as before; the time, the CPU and the bytes
// written for each, best of three. Uncompressed 640 x 480 frames stand for a cheap compressor, ZMBV at
// 1080p for a costly one.
int refreshCost(const std::string& dir) {
    struct Kind {
        const char* name;
        uint32_t code;
        size_t frames;
    };
    const Kind kinds[] = {{"ZMBV 1920x1080", makeFourCC('Z', 'M', 'B', 'V'), 150},
                          {"Full Frames 1920x1080", avifile::kFullFramesCode, 300}};
    std::vector<std::vector<uint8_t>> frames(30);
    for (size_t i = 0; i < frames.size(); ++i) drawFrame(frames[i], static_cast<int>(i));
    AVIFileInit();
    std::printf("%-24s %-26s %9s %9s %12s\n", "frames", "header refreshed", "ms/frame", "cpu ms/f",
                "bytes written");
    for (const Kind& kind : kinds) {
        for (const bool halfSecond : {false, true}) {
            avifile::writerLimits().headerLag =
                halfSecond ? std::chrono::milliseconds(500) : std::chrono::milliseconds(3600 * 1000);
            Measure best;
            uint64_t bytes = 0;
            for (int run = 0; run < 3; ++run) {
                std::vector<std::vector<uint8_t>> used;
                for (size_t i = 0; i < kind.frames; ++i) used.push_back(frames[i % frames.size()]);
                const std::string path = dir + "/refresh.avi";
                std::filesystem::remove(path);
                const auto written = [] {
                    std::ifstream in("/proc/self/io");
                    std::string key;
                    uint64_t value = 0;
                    while (in >> key >> value)
                        if (key == "wchar:") return value;
                    return uint64_t{0};
                };
                const uint64_t before = written();
                const Measure m = ours(kind.code, used, path);
                if (run == 0 || m.seconds < best.seconds) {
                    best = m;
                    bytes = written() - before;
                }
            }
            std::printf("%-24s %-26s %9.2f %9.2f %12llu%s\n", kind.name,
                        halfSecond ? "within 0.5 s of the data" : "once a second",
                        best.seconds * 1000 / kind.frames, best.cpuMsPerFrame,
                        static_cast<unsigned long long>(bytes), best.ok ? "" : "  (failed)");
            std::fflush(stdout);
        }
    }
    AVIFileExit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "avifile-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    int result;
    if (argc > 1 && std::strcmp(argv[1], "--large") == 0)
        result = large(dir);
    else if (argc > 1 && std::strcmp(argv[1], "--refresh") == 0)
        result = refreshCost(dir);
    else
        result = table(argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 60, dir);
    std::filesystem::remove_all(dir);
    return result;
}
