// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a recording's frames go. Every call comes from the recorder's worker thread, one at a time, in
// sample order; nothing else touches the sink while the recording runs.

#include <cstdint>
#include <string>

#include "platform/PixelLayout.h"

namespace recording {

// The outcome of a write or of finishing: 0 is success; otherwise the code and the cause as the system
// or the compressor gave it (may be empty).
struct SinkResult {
    int32_t code = 0;
    std::string reason;
    bool ok() const { return code == 0; }
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Writes frame (top row first, as the source made it) at sample, a key frame. The sink may change
    // the frame's pixels on the way: the frame is the recorder's, and the source copies into it anew
    // before it comes back.
    virtual SinkResult write(uint32_t sample, const platform::PixelView& frame) = 0;
    // The same, for a frame that shows the very picture of the frame handed over before it (the source
    // saw nothing drawn in between): a sink may store the earlier frame's chunk again instead of
    // compressing it anew. By default it is written like any other.
    virtual SinkResult writeSame(uint32_t sample, const platform::PixelView& frame) {
        return write(sample, frame);
    }
    // Sound for the time after the sound written so far: frames samples of every channel, interleaved
    // (SoundTrack's format). Only called on a sink made for sound.
    virtual SinkResult writeSound(const int16_t* samples, uint32_t frames) {
        (void)samples;
        (void)frames;
        return {};
    }
    // Frames with a picture that have reached the file so far (a compressor may hold a few back).
    virtual int32_t framesInFile() const = 0;
    // Hands over everything still held back and completes the file. Called once, after the last write.
    virtual SinkResult finish() = 0;
};

}  // namespace recording
