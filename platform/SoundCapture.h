// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Sound from the computer's sound server: what it plays (the default output's monitor), the microphone
// (the default input), both, or a source named by the user. Sound comes in one format: 16-bit signed
// samples, two channels interleaved, 48 kHz. Blocks are handed over on the capture's own thread, each
// with the time it was read on the monotonic clock and the server's latency then (how long before its
// first sample was captured): the recording tells the capture times from both and the sample count.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

constexpr uint32_t kSoundRate = 48000;
constexpr uint32_t kSoundChannels = 2;

enum class SoundInput { None, System, Microphone, Both, Named };

struct SoundChoice {
    SoundInput input = SoundInput::None;
    std::string sourceName;  // with Named
};

class SoundCapture {
  public:
    // frames samples of every channel from input (0; with Both, 1 is the microphone), or a hole of that
    // many (samples null: sound the server lost), read at readAtUs (monotonic clock, microseconds), the
    // first one captured latencyUs before by the server's account.
    using BlockHandler = std::function<void(uint32_t input, const int16_t* samples, uint32_t frames,
                                            int64_t readAtUs, int64_t latencyUs)>;
    // The input gives no more sound (the server went away, the source was removed), and why.
    using LostHandler = std::function<void(uint32_t input, const std::string& reason)>;

    virtual ~SoundCapture() = default;  // stops first
    virtual uint32_t inputs() const = 0;
    // Starts the streams; the handlers are called on the capture's thread until stop() returns. False,
    // with the reason in why, when a stream cannot start.
    virtual bool start(BlockHandler onBlock, LostHandler onLost, std::string& why) = 0;
    // Ends the streams; no handler runs once it has returned. Safe to repeat.
    virtual void stop() = 0;
};

// Connects to the sound server and finds the choice's sources; null, with the reason in why, when there
// is no server or no such source. The connection is kept, ready for start().
std::unique_ptr<SoundCapture> openSoundCapture(const SoundChoice& choice, std::string& why);

// The choice a command line or a setting names: "system", "mic", "both", or a source's name.
SoundChoice soundChoiceNamed(const std::string& name);

// Microseconds of the monotonic clock, the capture times' clock.
int64_t monotonicMicroseconds();

}  // namespace platform
