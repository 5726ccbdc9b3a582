// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/RecordingReadBack.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/TimePattern.h"
#include "tests/support/Command.h"

namespace e2e {

using testsupport::CommandOptions;
using testsupport::run;

// Runs ffprobe and ffmpeg on a recording and turns what they print into values a test can compare,
// while one function walks the AVI bytes itself as a second opinion. completeness joins that walk
// with ffprobe's counts and a full decode; decodeTimePattern yields the frames that timeMismatch
// then judges. Exit codes are not looked at, so a failed command shows up as an empty result or as
// message text. Calls share no state except decodeTimePattern's temporary file, named by process
// id, so two of those calls in one process must not overlap.
std::vector<int64_t> picturePositions(const std::string& file) {
    std::istringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts,size", "-of", "csv=p=0", file})
                                 .out);
    std::vector<int64_t> positions;
    for (std::string line; std::getline(lines, line);) {
        long long pts = -1, size = 0;
        // A line "12,4096" adds 12, while "12,0" is an empty entry and is dropped; a pts that is
        // not a number fails the scan and is dropped too.
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &size) == 2 && size > 0) positions.push_back(pts);
    }
    return positions;
}

std::string decodeErrors(const std::string& file) {
    // The null output discards the pictures and the log level leaves only complaints, so any text
    // at all means trouble.
    return run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"},
               CommandOptions().mergeErrors())
        .out;
}

std::string probe(const std::string& file) {
    return run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of",
                "default=noprint_wrappers=1", file},
               CommandOptions().mergeErrors())
        .out;
}

std::set<int> alphaValues(const std::string& file) {
    // Errors are not merged here: log text among the pixel bytes would shift every later offset.
    const std::string pixels =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}).out;
    std::set<int> values;
    // The fourth bytes sit at 3, 7, 11 and so on; without the unsigned cast an opaque 255 could
    // come out as -1.
    for (size_t at = 3; at < pixels.size(); at += 4) values.insert(static_cast<uint8_t>(pixels[at]));
    return values;
}

HeaderAndChunks headerAndChunks(const std::string& file) {
    HeaderAndChunks found;
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    // Reads little-endian: bytes 10 02 00 00 (hex) give 528. Bytes past the end count as zero.
    const auto u32 = [&bytes](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
            v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        return v;
    };
    const size_t strh = bytes.find("strh");
    // Skips the id and size (8 bytes) to the length field at offset 32 of the first stream header;
    // 36 makes sure its four bytes are present.
    if (strh != std::string::npos && strh + 8 + 36 <= bytes.size()) found.headerFrames = u32(strh + 8 + 32);
    const size_t movi = bytes.find("movi");
    if (movi == std::string::npos) return found;
    for (size_t at = movi + 4; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        if (id == "RIFF" || id == "LIST") {  // into a continuation RIFF and its movi
            // Twelve bytes are the id, the size and the list type, so the walk lands on the first
            // child instead of jumping over the list.
            at += 12;
            continue;
        }
        const uint64_t size = u32(at + 4);
        if (at + 8 + size > bytes.size()) break;
        if (id == "00dc") ++found.chunks;
        // Chunks are padded to an even length: a size of 5 advances 14 bytes, as does a size of 6.
        at += 8 + size + (size & 1);
    }
    return found;
}

Completeness completeness(const std::string& file) {
    Completeness c;
    // Only the chunk count comes from the byte walk; the header's count is taken below from
    // ffprobe.
    c.chunks = headerAndChunks(file).chunks;
    c.details = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                     "stream=nb_frames,nb_read_packets,duration", "-of", "default=noprint_wrappers=1", file},
                    CommandOptions().mergeErrors())
                    .out;
    std::istringstream lines(c.details);
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&](const std::string& key) -> int64_t {
            try {
                return std::stoll(line.substr(key.size()));
            } catch (...) {
                // ffprobe prints N/A for a value it does not know, and stoll throws on that.
                return -1;
            }
        };
        if (line.rfind("nb_frames=", 0) == 0) c.headerFrames = value("nb_frames=");
        if (line.rfind("nb_read_packets=", 0) == 0) c.packets = value("nb_read_packets=");
    }
    c.decodeErrors = decodeErrors(file);
    return c;
}

std::vector<Frame> decodeTimePattern(const std::string& file, int x, int y) {
    using namespace timepattern;
    // Beside the test's other temporary files, not the recording's: its disk may be full.
    const std::string raw =
        (std::filesystem::temp_directory_path() / ("time-pattern-" + std::to_string(::getpid()) + ".gray"))
            .string();
    const std::string crop = "crop=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":" +
                             std::to_string(x) + ":" + std::to_string(y) + ",showinfo";
    // Passthrough neither repeats nor drops frames, so the nth showinfo line belongs to the nth
    // raw picture. The info level is needed for those lines to be printed.
    const std::string log = run({"ffmpeg", "-nostdin", "-y", "-v", "info", "-i", file, "-vf", crop,
                                 "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", raw},
                                CommandOptions().mergeErrors())
                                .out;
    std::vector<int64_t> samples;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" pts:");
        if (line.find("Parsed_showinfo") == std::string::npos || at == std::string::npos) continue;
        samples.push_back(std::stoll(line.substr(at + 5)));
    }
    std::ifstream pictures(raw, std::ios::binary);
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    std::vector<Frame> frames;
    // Pairs positions with pictures in order and stops at the first picture that is missing or cut
    // short.
    for (int64_t sample : samples) {
        if (!pictures.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size())))
            break;
        frames.push_back({sample, decode(grey.data(), kWidth)});
    }
    std::remove(raw.c_str());
    return frames;
}

std::string timeMismatch(const std::vector<Frame>& frames, int framesPerSecond) {
    if (frames.empty()) return "no frames";
    const double period = 1000.0 / framesPerSecond;
    // How far each frame's picture is from its position; one offset (the recording's start on the
    // pattern's clock) must bring all of them within a frame period.
    std::vector<double> offsets;
    std::ostringstream why;
    for (const Frame& frame : frames) {
        if (!frame.shownMs) {
            why << "frame at sample " << frame.sample << " has no readable pattern; ";
            continue;
        }
        // At 10 fps, sample 3 showing 5230 ms gives 5230 - 300 = 4930, the pattern's clock at the
        // recording's start.
        offsets.push_back(static_cast<double>(*frame.shownMs) - static_cast<double>(frame.sample) * period);
    }
    if (offsets.empty()) return why.str() + "nothing readable";
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // The median keeps one late frame from moving the reference: offsets 4930, 4935 and 5200 give
    // 4935, and only the last is reported, 265 ms off.
    const double median = sorted[sorted.size() / 2];
    // Within a period of the others, and never less than 100 ms: on a busy machine the pattern's painter
    // and the X server may show a time a scheduling slice or two late (at 30 fps under two busy loops,
    // up to 77 ms was seen).
    const double tolerance = std::max(period, 100.0);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Unreadable frames were already noted in the first loop, so the result is still not
        // empty.
        if (!frames[i].shownMs) continue;
        const double off =
            static_cast<double>(*frames[i].shownMs) - static_cast<double>(frames[i].sample) * period;
        if (off < median - tolerance || off > median + tolerance)
            why << "sample " << frames[i].sample << " shows " << *frames[i].shownMs << " ms, "
                << (off - median) << " ms off; ";
    }
    return why.str();
}

}  // namespace e2e
