// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Sound on the recording's clock. Position 0 of the sound is the recording's start, as sample 0 of the
// pictures is; each block of sound is placed by the time it was captured. The sound card's clock and the
// recording's drift apart (a card 0.1 % fast gains 3.6 s an hour), so the placement measures where each
// block falls against where its capture time says it belongs, smooths that error over the blocks (their
// capture times jitter by a few milliseconds) and, beyond a small dead band, stretches or squeezes the
// sound by at most half a percent (a sample repeated or left out here and there) until the error is gone;
// a settled error too large for that (the first blocks' times were off) is taken out at once.
// An error too large to steer away (a stall, the first block), seen in several blocks in a row, is taken
// out at once: silence for time with no sound, or the samples from before the start or already covered
// dropped. A lone block whose time is far off is not trusted.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grabreel/recorder/CaptureClock.h"

namespace recording {

struct SoundPlacement {
    uint32_t rate = 48000;
    uint32_t channels = 2;
    int64_t resyncUs = 100'000;  // errors beyond this are put right at once
    int64_t deadBandUs = 2'000;  // errors within this (timestamp jitter) are left alone
    int64_t stepUs = 15'000;     // a settled error beyond this is taken out at once
    // Within this much sound after a resync (the first block's time may be off) a step needs the
    // estimate settled; later the error must have stayed beyond stepUs, on one side, for stepAgreementUs.
    // The capture times come from the sample count (CaptureClock), which readings held up or off do not
    // move: an error that holds is a break in the sound.
    int64_t settleUs = 1'000'000;
    int64_t stepAgreementUs = 500'000;
    double smoothing = 0.1;      // weight of a block's error in the running estimate
    double gain = 0.05;          // the share of the estimated error taken out per block
    double mostStretch = 0.005;  // the most a block is stretched or squeezed, as a share of its samples
};

// One input's sound laid on the timeline. Pure: no clock, no threads.
class SoundPlacer {
  public:
    explicit SoundPlacer(SoundPlacement settings = {}) : s_(settings) {}

    // Appends block's samples (frames of every channel, interleaved) to out as they fall on the timeline,
    // after silence for any time before them. capturedAtUs is the block's first sample's capture time
    // since the start. Returns the timeline position the first sample was given (before the start or
    // beyond what was already covered when it was dropped).
    int64_t place(int64_t capturedAtUs, const int16_t* samples, uint32_t frames, std::vector<int16_t>& out);
    // Silence up to position (an input that gave no sound for that time).
    void fillTo(int64_t position, std::vector<int16_t>& out);
    // The timeline is complete up to here.
    int64_t position() const { return position_; }
    // The smoothed error, in samples: positive when the sound lies later than its capture time.
    double error() const { return smoothed_; }

  private:
    SoundPlacement s_;
    int64_t position_ = 0;
    bool placed_ = false;
    double smoothed_ = 0;
    double owed_ = 0;       // correction not yet applied (fractions of a sample)
    double allowance_ = 0;  // samples that may still be repeated or left out
    uint32_t blocks_ = 0;   // placed since the last resync
    static constexpr uint32_t kSettleBlocks = 20;
    int64_t resyncAt_ = 0;       // the position of the last resync
    int beyondSide_ = 0;         // the side the estimate is beyond stepUs on (1 late, -1 early, 0 within)
    int64_t beyondSince_ = 0;    // the position where it went there
    uint32_t farOffBlocks_ = 0;  // blocks in a row whose times were beyond resyncUs
    static constexpr uint32_t kFarOffBlocks = 3;
};

// The sound of a recording: each input (the computer's sound, the microphone) placed on its own, mixed
// where they overlap. Blocks come from the capture's thread; the writer takes the mixed sound as far as
// every input has reached. Thread-safe.
class SoundTrack {
  public:
    SoundTrack(uint32_t inputs, SoundPlacement settings = {});

    // A block of input (samples null: a hole of frames, silence) read at readAtUs since the start, the
    // server saying its first sample was captured latencyUs before; placed by its capture time on the
    // input's CaptureClock (see SoundPlacer::place).
    void add(uint32_t input, const int16_t* samples, uint32_t frames, int64_t readAtUs, int64_t latencyUs);
    // The input gives no more sound: silence stands for it from now on. The first reason is kept.
    void lose(uint32_t input, const std::string& reason);

    // Appends to out the mixed sound from where the last take ended: up to where every input has
    // reached, and at least up to atLeast (inputs behind it get silence: a lost input, or one silent too
    // long), never beyond atMost (the recording's present). Returns the frames appended.
    uint32_t take(int64_t atLeast, int64_t atMost, std::vector<int16_t>& out);
    // The last of it: exactly up to end, silence where no input reached, anything beyond cut off.
    uint32_t takeLast(int64_t end, std::vector<int16_t>& out);

    int64_t taken() const;
    // Why an input was lost, or empty.
    std::string lostReason() const;
    uint32_t channels() const { return settings_.channels; }
    uint32_t rate() const { return settings_.rate; }

  private:
    struct Input {
        CaptureClock clock;
        SoundPlacer placer;
        std::vector<int16_t> pending;  // placed, not yet taken: from taken_ on
        bool lost = false;
    };
    uint32_t mixUpTo(int64_t end, std::vector<int16_t>& out);

    const SoundPlacement settings_;
    mutable std::mutex mutex_;
    std::vector<Input> inputs_;
    int64_t taken_ = 0;
    std::string lostReason_;
    // VISTREL_SOUND_TRACE=FILE: each block's placement appended to FILE.
    std::unique_ptr<FILE, int (*)(FILE*)> trace_{nullptr, &std::fclose};
    std::vector<int16_t> silence_;  // a hole's samples
};

}  // namespace recording
