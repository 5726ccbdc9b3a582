// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/unit/avifile/AviReadBack.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace avitest {

// Runs ffprobe once and sorts its key=value lines into the fields. When the exit code is not zero,
// ok stays false and only error is filled. With several streams, the codec, tag and rate of a
// later one replace those before it.
StreamProbe probe(const std::string& path) {
    StreamProbe p;
    const CommandResult r = run({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate",
                                 "-of", "default=noprint_wrappers=1", path});
    p.error = r.err;
    if (r.exitCode != 0) return p;
    p.ok = true;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_type")
            ++p.streams;
        else if (key == "codec_name")
            p.codec = value;
        else if (key == "codec_tag_string")
            p.codecTag = value;
        else if (key == "width")
            p.width = std::atoi(value.c_str());
        else if (key == "height")
            p.height = std::atoi(value.c_str());
        else if (key == "r_frame_rate")
            p.rate = value;
    }
    return p;
}

std::vector<int64_t> packetTimes(const std::string& path) {
    const CommandResult r = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts", "-of", "csv=p=0", path});
    std::vector<int64_t> times;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) times.push_back(std::atoll(line.c_str()));
    return times;
}

std::vector<DecodedFrame> decodeFrames(const std::string& path, int width, int height) {
    // Pixels and times come from two runs of the reader; both give one entry per decoded frame.
    std::vector<DecodedFrame> frames;
    // Without passthrough, ffmpeg may repeat or drop frames to hold a constant rate. Positions 0,
    // 1 and 4 must give three pictures, with the gaps left unfilled, or the pixels would no longer
    // line up with the times read below.
    const CommandResult pixels = run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                      "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    const CommandResult times = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "frame=best_effort_timestamp", "-of", "csv=p=0", path});
    const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::istringstream lines(times.out);
    std::string line;
    size_t at = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        DecodedFrame f;
        f.pts = std::atoll(line.c_str());
        // A frame whose pixels did not come keeps an empty vector, which compare() reports as the
        // largest difference, so a short decode shows up in a test that compares pictures.
        if (at + frameBytes <= pixels.out.size())
            f.pixels.assign(pixels.out.begin() + static_cast<std::ptrdiff_t>(at),
                            pixels.out.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
        at += frameBytes;
        frames.push_back(std::move(f));
    }
    return frames;
}

// The picture depends on nothing but its arguments, so a test can make it again for comparison
// instead of keeping it. Sizes of 16 or less leave the block at 0, as the modulus is held to at
// least 1. At 32 x 24 with n = 3, blockX is 21 % 16 = 5 and blockY is 15 % 8 = 7.
std::vector<uint8_t> testFrame(int width, int height, int n) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const int blockX = (n * 7) % std::max(width - 16, 1), blockY = (n * 5) % std::max(height - 16, 1);
    for (int y = 0; y < height; ++y) {
        // Row 0 in memory is the bottom of the picture.
        const int top = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            uint8_t* p =
                &frame[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            const bool inBlock = x >= blockX && x < blockX + 16 && top >= blockY && top < blockY + 16;
            // Bands 8 pixels wide, one in every 32, in the top quarter only. They move 3 pixels
            // left for each n: from x = 32 to 39 at n = 0, and from 29 to 36 at n = 1.
            const bool stripe = ((x + n * 3) / 8) % 4 == 0 && top < height / 4;
            p[0] = inBlock ? 255 : static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));   // blue
            p[1] = stripe ? 40 : static_cast<uint8_t>(top * 255 / std::max(height - 1, 1));  // green
            // Outside the block, red comes round again after 16 frames: n = 16 gives 256 & 0xff =
            // 0, as n = 0 does.
            p[2] = inBlock ? 30 : static_cast<uint8_t>((n * 16) & 0xff);                     // red
            p[3] = 0;
        }
    }
    return frame;
}

// Copies whole rows in reverse order, so applying it twice gives the first picture back. The input
// must hold width * height * 4 bytes, without row padding.
std::vector<uint8_t> topDown(const std::vector<uint8_t>& bottomUp, int width, int height) {
    std::vector<uint8_t> out(bottomUp.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(height - 1 - y) * row],
                    row);
    return out;
}

// Different sizes or no pixels at all count as the worst difference, so a frame that was not
// decoded cannot pass for an equal one. This also keeps count above zero for the division.
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return {255, 255};
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const int diff = std::abs(int{a[i]} - int{b[i]});
        d.largest = std::max(d.largest, diff);
        sum += diff;
        ++count;
    }
    d.mean = sum / static_cast<double>(count);
    return d;
}

BITMAPINFOHEADER header32(int width, int height) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    // A positive height means bottom-up rows in a DIB, the order testFrame() makes.
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biSizeImage = static_cast<uint32_t>(width * height * 4);
    return h;
}

int64_t lastPositionToPlayAfterKill(const std::function<bool()>& open,
                                    const std::function<bool(int32_t position)>& write) {
    int report[2];
    if (pipe(report) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test process.
        if (!open()) _exit(2);
        for (int32_t p = 0;; ++p) {
            if (!write(p)) _exit(3);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            // Sent only after write() has succeeded. The 16 bytes are few enough for the pipe to
            // take them in one piece, so the parent reads whole messages.
            const int64_t message[2] = {p, static_cast<int64_t>(ms)};
            if (::write(report[1], message, sizeof(message)) != sizeof(message)) _exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the frame timer's pace
        }
    }
    // The parent has to give up its own writing end: otherwise read() would wait forever after a
    // child that exited early, instead of reporting the end of the pipe.
    close(report[1]);
    std::vector<std::pair<int64_t, int64_t>> written;  // position, ms since start
    int64_t message[2];
    while (::read(report[0], message, sizeof(message)) == sizeof(message)) {
        written.emplace_back(message[0], message[1]);
        if (message[1] >= 3500) break;
    }
    kill(child, SIGKILL);
    int status = 0;
    // The child is gone once this returns, so the file no longer changes when the caller reads it.
    waitpid(child, &status, 0);
    close(report[0]);
    if (written.empty() || written.back().second < 3500) return -1;
    const int64_t killedAt = written.back().second;
    int64_t mustPlay = -1;
    // With the last report at 3502 ms, the last position reported by 2202 ms is returned. Reports
    // come in rising order, so the last match is the highest.
    for (const auto& [position, ms] : written)
        if (ms <= killedAt - 1300) mustPlay = position;
    return mustPlay;
}

}  // namespace avitest
