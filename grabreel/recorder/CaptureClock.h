// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// When each block of one sound input was captured, told by its sample count rather than by the time it
// was read. A block's samples are exact, while the time it is read gets later whenever the reading thread
// is held up, and the server's latency reading, read beside it, wanders by milliseconds and on a loaded
// machine can be off by tens of milliseconds for seconds on end. So:
// - the count gives each sample's time on the card's clock: block after block, no gaps, no jitter;
// - the clock's origin comes from the earliest reads (each read's time less its samples' count time, the
//   lowest over the last half second of sound): a read held up only lies above that, so it moves nothing,
//   and the card's drift shows as the lowest read moving with it;
// - the server's delay before a sample can be read comes from the latency readings, as their median over
//   ten seconds of sound; past the first second it moves by at most a quarter of a millisecond for each
//   second of sound, so that even a long stretch of bad readings moves the sound by little;
// - a break in the sound (a source suspended for lack of sound, samples the server lost) shows as reads
//   both later than the count says and fresh by their latency, for a tenth of a second of reads: from
//   there the count starts anew.

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace recording {

class CaptureClock {
  public:
    explicit CaptureClock(uint32_t rate = 48000) : rate_(rate) {}

    // A block of frames (or a hole of that many) read at readAtUs, the server saying its first sample was
    // captured latencyUs before. Returns that sample's capture time on readAtUs's clock.
    int64_t capturedAt(int64_t readAtUs, int64_t latencyUs, uint32_t frames);

  private:
    int64_t countUs(int64_t frames) const { return frames * 1'000'000 / rate_; }
    void followDelay(int64_t frames);

    uint32_t rate_;
    int64_t counted_ = 0;  // frames before this block
    // Reads in the last window of sound, as (frames at the block's end, read time less their count
    // time); kept rising, so that the front is the earliest read.
    std::deque<std::pair<int64_t, int64_t>> earliest_;
    // The server's delay seen by each read, as (frames, delay), over the median's span.
    std::deque<std::pair<int64_t, int64_t>> delays_;
    std::vector<int64_t> sorted_;  // scratch for the median
    int64_t delayUs_ = 0;          // in use
    int64_t medianUs_ = 0;         // what it moves towards
    int64_t medianAt_ = -1;        // frames when the median was last taken
    int64_t followedAt_ = 0;       // frames when the delay in use last moved
    int64_t brokenSinceUs_ = -1;   // the first read of those that say the sound broke off
};

}  // namespace recording
