// SPDX-License-Identifier: GPL-2.0-or-later
// ZMBV's cost per frame at 1920 x 1080: our encoder (one thread and the library's thread count) beside
// libavcodec's zmbv encoder with the same options, on the same pictures in the same run.
//   zmbv_bench [frames]    (default 30; each scene holds its frames in memory, 8 MB each)
// Scenes: "moving" is ffmpeg's testsrc2 (what the recording benchmark shows); "still" is its first
// picture with a 480 x 20 area redrawn every sixth frame (a line of a terminal every 200 ms at 30 fps);
// "scroll" moves a text-like picture up one pixel a frame.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "avifile/Compressors.h"
#include "avifile/ZmbvEncoder.h"
#include "tests/support/Command.h"

namespace {

// Builds three sets of pictures in memory, then has two encoders compress each set and prints CPU
// time, wall time and bytes per frame. main makes the scenes first, so generating them stays
// outside the timed loops, and passes each one to libavcodecs and then twice to ours. The
// libavcodec result is the peer that report divides by, so it has to be measured before the
// scene's other rows can be printed. Both sides read their options from the same encoderSetup call
// with default settings.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr uint32_t kZmbv = makeFourCC('Z', 'M', 'B', 'V');

// User plus system time of the whole process, summed over its threads, so work spread over several
// threads still counts in full while wall time drops. Child processes such as ffmpeg are not
// included.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Top-down BGR0 pictures.
using Pictures = std::vector<std::vector<uint8_t>>;

Pictures movingScene(int frames) {
    const testsupport::CommandResult r = testsupport::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=30", "-frames:v",
         std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    Pictures pictures;
    // Cuts the raw stream into pictures of 1920 * 1080 * 4 = 8,294,400 bytes. A short tail is
    // dropped, and output smaller than one picture gives an empty result, which main checks for.
    for (size_t at = 0; at + kFrameBytes <= r.out.size(); at += kFrameBytes)
        pictures.emplace_back(r.out.begin() + static_cast<ptrdiff_t>(at),
                              r.out.begin() + static_cast<ptrdiff_t>(at + kFrameBytes));
    return pictures;
}

Pictures stillScene(const std::vector<uint8_t>& first, int frames) {
    Pictures pictures;
    std::vector<uint8_t> picture = first;
    for (int n = 0; n < frames; ++n) {
        if (n > 0 && n % 6 == 0) {
            const int line = (n / 6) % 40;
            for (int y = 100 + line * 20; y < 120 + line * 20; ++y)
                for (int x = 40; x < 520; ++x)
                    picture[(static_cast<size_t>(y) * kWidth + x) * 4 + 1] = static_cast<uint8_t>(x * n);
        }
        pictures.push_back(picture);
    }
    return pictures;
}

Pictures scrollScene(int frames) {
    // One extra row per frame: picture n covers rows n to n + 1079, so the last one, n = frames -
    // 1, still ends inside the page.
    const int tall = kHeight + frames;
    std::vector<uint8_t> page(static_cast<size_t>(tall) * kWidth * 4);
    for (int y = 0; y < tall; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &page[(static_cast<size_t>(y) * kWidth + x) * 4];
            // Twelve rows of marks and six blank ones repeat like lines of text, and the xor with
            // y varies the marks from row to row.
            const bool ink = x > 100 && x < 1500 && (y % 18) < 12 && (((x * 7) ^ y) % 11) < 5;
            p[0] = p[1] = p[2] = ink ? 30 : 235;
        }
    Pictures pictures;
    for (int n = 0; n < frames; ++n)
        pictures.emplace_back(
            page.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(n) * kWidth * 4),
            page.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(n + kHeight) * kWidth * 4));
    return pictures;
}

// Averages over all pictures of a scene, the first one included.
struct Result {
    double cpuMsPerFrame = 0;
    double wallMsPerFrame = 0;
    double bytesPerFrame = 0;
};

Result ours(const Pictures& pictures, unsigned threads) {
    avifile::EncoderSettings settings;
    const avifile::EncoderSetup setup = avifile::encoderSetup(*avifile::findCompressor(kZmbv), settings);
    avifile::ZmbvSettings zmbv;
    zmbv.width = kWidth;
    zmbv.height = kHeight;
    zmbv.dibStride = kWidth * 4;
    zmbv.bottomUp = false;
    // Only the level and the search range come from the setup. The thread count is the caller's,
    // so the same options can be timed with one thread and with many.
    for (const auto& [name, value] : setup.options) {
        if (name == "compression_level") zmbv.level = std::atoi(value.c_str());
        if (name == "me_range") zmbv.range = std::atoi(value.c_str());
    }
    zmbv.threads = threads;
    const auto encoder = avifile::makeZmbvEncoder(zmbv);
    double bytes = 0;
    const avifile::ChunkSink sink = [&](int64_t, const uint8_t*, uint32_t size, bool) {
        bytes += size;
        return AVIERR_OK;
    };
    const double cpu = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pictures.size(); ++i)
        encoder->encodeRows(static_cast<int64_t>(i), pictures[i].data(), kWidth * 4, sink);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto n = static_cast<double>(pictures.size());
    return {(cpuMs() - cpu) / n, wall / n, bytes / n};
}

Result libavcodecs(const Pictures& pictures) {
    avifile::EncoderSettings settings;
    const avifile::EncoderSetup setup = avifile::encoderSetup(*avifile::findCompressor(kZmbv), settings);
    const AVCodec* codec = avcodec_find_encoder_by_name("zmbv");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_BGR0;
    c->time_base = AVRational{1, 30};
    // Must come before avcodec_open2, which reads the options. The search flag lets a name also
    // match the encoder's private options.
    for (const auto& [name, value] : setup.options)
        av_opt_set(c, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        std::fprintf(stderr, "libavcodec's zmbv encoder did not open\n");
        std::exit(1);
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_BGR0;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->linesize[0] = kWidth * 4;
    double bytes = 0;
    const double cpu = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The frame only borrows the picture's memory and holds no buffer reference, so
        // av_frame_free leaves the pixels to the vector. The cast is needed because data takes
        // non-const pointers.
        frame->data[0] = const_cast<uint8_t*>(pictures[i].data());
        frame->pts = static_cast<int64_t>(i);
        avcodec_send_frame(c, frame);
        // Takes every packet that is ready; a non-zero return, such as the encoder wanting more
        // input, ends the loop.
        while (avcodec_receive_packet(c, packet) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    const auto n = static_cast<double>(pictures.size());
    return {(cpuMs() - cpu) / n, wall / n, bytes / n};
}

// The last two columns are CPU time and size relative to peer: 5 ms against 10 ms prints 0.50x.
// Passing a result as its own peer prints 1.00x.
void report(const char* scene, const char* who, const Result& r, const Result& peer) {
    std::printf("%-7s %-22s %8.2f %8.2f %11.0f %6.2fx %6.2fx\n", scene, who, r.cpuMsPerFrame,
                r.wallMsPerFrame, r.bytesPerFrame, r.cpuMsPerFrame / peer.cpuMsPerFrame,
                r.bytesPerFrame / peer.bytesPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and so becomes 2, the smallest count accepted.
    const int frames = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 30;
    avifile::EncoderSettings settings;
    const avifile::EncoderSetup setup = avifile::encoderSetup(*avifile::findCompressor(kZmbv), settings);
    unsigned threads = 1;
    for (const auto& [name, value] : setup.options)
        if (name == "threads") threads = static_cast<unsigned>(std::max(std::atoi(value.c_str()), 1));
    // Zeros in the heading mean the file could not be opened; a first value of -1 means it could
    // not be parsed.
    double load[3] = {};
    if (FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(loadavg);
    }
    std::printf("ZMBV %dx%d, %d frames; load average at start %.2f %.2f %.2f\n", kWidth, kHeight, frames,
                load[0], load[1], load[2]);
    std::printf("%-7s %-22s %8s %8s %11s %7s %7s\n", "scene", "encoder", "cpu ms", "wall ms", "bytes", "cpu",
                "size");
    Pictures moving = movingScene(frames);
    if (moving.empty()) {
        std::fprintf(stderr, "ffmpeg gave no pictures\n");
        return 1;
    }
    // Braced initialisers run in order, so stillScene reads moving.front() before the next entry
    // moves the vector away. Putting "moving" first would leave it reading an emptied vector. All
    // three scenes are alive together: about 750 MB at 30 frames.
    const struct {
        const char* name;
        Pictures pictures;
    } scenes[] = {{"still", stillScene(moving.front(), frames)},
                  {"moving", std::move(moving)},
                  {"scroll", scrollScene(frames)}};
    for (const auto& scene : scenes) {
        const Result peer = libavcodecs(scene.pictures);
        report(scene.name, "libavcodec zmbv", peer, peer);
        report(scene.name, "ours, 1 thread", ours(scene.pictures, 1), peer);
        const std::string many = "ours, " + std::to_string(threads) + " threads";
        report(scene.name, many.c_str(), ours(scene.pictures, threads), peer);
    }
    return 0;
}
