// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading a recorded AVI back with an independent reader (ffprobe and ffmpeg): what its stream says,
// whether it is whole, and the time pattern each frame shows.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace e2e {

// The positions (pts) of the index entries that carry a picture; positions without a frame have empty
// entries.
std::vector<int64_t> picturePositions(const std::string& file);
// What ffmpeg says when it decodes every frame of the file: empty when nothing went wrong.
std::string decodeErrors(const std::string& file);
// What ffprobe says of the file's video stream, as key=value lines.
std::string probe(const std::string& file);

// The values of the fourth byte of every pixel of every frame, decoded by ffmpeg as B,G,R,A.
std::set<int> alphaValues(const std::string& file);
// What the header says against what the file holds, read without its index: the frames the video
// stream's strh counts (-1 when unreadable), and the whole 00dc chunks found walking the movi lists from
// the start, the empty ones of positions skipped under load included (a chunk cut off by a kill is not
// counted).
struct HeaderAndChunks {
    int64_t headerFrames = -1;
    int64_t chunks = 0;
};
HeaderAndChunks headerAndChunks(const std::string& file);

// Whether a file is whole: the frames its header counts (-1 when unreadable), the chunks it holds as
// headerAndChunks counts them, the packets a reader finds (ffprobe leaves out empty chunks, so under load
// these can be fewer than the header's frames), and what ffmpeg says when it decodes every frame (empty
// when nothing went wrong).
struct Completeness {
    int64_t headerFrames = -1;
    int64_t chunks = 0;
    int64_t packets = -1;
    std::string decodeErrors;
    std::string details;
};
Completeness completeness(const std::string& file);

struct Frame {
    int64_t sample = 0;               // position in the video, in frame periods
    std::optional<uint32_t> shownMs;  // the time pattern's value in it, if readable
};
// The frames that hold a picture, with the time pattern read at (x, y) of each.
std::vector<Frame> decodeTimePattern(const std::string& file, int x, int y);

// Empty when every frame shows the time of its position within one frame period, or 100 ms at high rates
// (after aligning the pattern's clock with the recording's start); otherwise what does not match.
std::string timeMismatch(const std::vector<Frame>& frames, int framesPerSecond);

}  // namespace e2e
