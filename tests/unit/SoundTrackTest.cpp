// SPDX-License-Identifier: GPL-2.0-or-later
// Sound placed on the recording's clock: a sound card whose clock runs fast or slow over hours of
// simulated time, capture times that jitter, a late start and a stall; inputs mixed while blocks come
// from other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "grabreel/recorder/CaptureClock.h"
#include "grabreel/recorder/SoundTrack.h"

namespace {

using recording::SoundPlacer;
using recording::SoundTrack;

// A deterministic jitter in [-range, range] microseconds.
struct Jitter {
    uint64_t state = 88172645463325252ull;
    int64_t next(int64_t range) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return range == 0 ? 0 : static_cast<int64_t>(state % static_cast<uint64_t>(2 * range + 1)) - range;
    }
};

// The placement is pure and single-threaded: in the sanitizer trees, whose Debug builds run it some
// fifty times slower, the same cases run over a tenth of the time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kHourScale = 0.1;
#else
constexpr double kHourScale = 1.0;
#endif

struct DriftCase {
    const char* name;
    double cardSpeed;        // the card's samples per second over 48000
    int64_t jitterUs;        // of each latency reading, and of how late each read comes
    uint32_t blockFrames;    // what the server hands over at a time
    int64_t firstCaptureUs;  // the first block's capture time since the start
    double hours;
    int64_t stallAtUs = -1;  // the card gives nothing for stallUs from here (a break in the sound)
    int64_t stallUs = 0;
    int64_t firstBlocksOffUs = 0;      // the first five blocks' latency readings put them off by this
    int64_t everyThousandthOffUs = 0;  // and every thousandth block's by this
    int64_t offFromUs = -1;            // every block's latency reading puts it off by offByUs for offForUs
    int64_t offForUs = 0;              // from here (the server's readings on a loaded machine)
    int64_t offByUs = 0;
    int64_t heldFromUs = -1;  // the reading thread runs only every heldEveryUs for heldForUs from here,
    int64_t heldForUs = 0;    // its latency readings then as old as that (stale: not grown since)
    int64_t heldEveryUs = 0;
};

// Where each block lands against where its true capture time belongs, the worst after the first
// second, and how far the whole timeline is from the time that passed. Each block comes with the time it
// was read and the server's latency reading, as the sound server's client gives them.
TEST(SoundPlacer, TheOffsetStaysWithinBoundsOverHoursOfDrift) {
    const DriftCase cases[] = {
        {"card 0.1 % fast", 1.001, 0, 480, 0, 2},
        {"card 0.1 % slow", 0.999, 0, 480, 0, 2},
        {"0.1 % fast, 4 ms jitter, small blocks", 1.001, 4000, 128, 0, 1},
        {"0.1 % slow, 4 ms jitter, large blocks", 0.999, 4000, 2048, 0, 1},
        {"exact card, captured from before the start", 1.0, 1000, 480, -250'000, 0.1},
        {"first sound 300 ms after the start", 1.0, 0, 480, 300'000, 0.1},
        {"a two-second stall after ten seconds", 1.001, 2000, 480, 0, 0.05, 10'000'000, 2'000'000},
        {"a 60 ms break after ten seconds", 0.999, 2000, 480, 0, 0.05, 10'000'000, 60'000},
        {"the first blocks' times 40 ms late", 1.0, 2000, 480, 0, 0.1, -1, 0, 40'000},
        {"the first blocks' times 40 ms early", 1.0, 2000, 480, 0, 0.1, -1, 0, -40'000},
        {"now and then a block's time 150 ms off", 1.001, 2000, 480, 0, 0.1, -1, 0, 0, 150'000},
        {"times 60 ms early for 1.5 s, 3 s in", 1.0, 2000, 480, 0, 0.1, -1, 0, 0, 0, 3'000'000, 1'500'000,
         -60'000},
        {"times 60 ms late for 1.5 s, 3 s in", 1.001, 2000, 480, 0, 0.1, -1, 0, 0, 0, 3'000'000, 1'500'000,
         60'000},
        // Seen on a loaded machine: the latency readings 85 ms high for seconds, and the sound stepped
        // 85 ms early on them.
        {"times 85 ms early for 6 s, 2.5 s in", 1.0, 2000, 480, 0, 0.1, -1, 0, 0, 0, 2'500'000, 6'000'000,
         -85'000},
        {"times 85 ms early for 20 s, 2.5 s in", 1.001, 2000, 480, 0, 0.1, -1, 0, 0, 0, 2'500'000, 20'000'000,
         -85'000},
        {"reads held up to 150 ms for 1 s, stale latency", 1.0, 2000, 480, 0, 0.1, -1, 0, 0, 0, -1, 0, 0,
         3'000'000, 1'000'000, 150'000},
        {"reads held up to 40 ms for 10 s, stale latency", 0.999, 2000, 480, 0, 0.1, -1, 0, 0, 0, -1, 0, 0,
         3'000'000, 10'000'000, 40'000},
    };
    constexpr int64_t kServerDelayUs = 5'000;  // from a block's last sample to its read, at best
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        recording::CaptureClock clock;
        SoundPlacer placer;
        Jitter jitter;
        std::vector<int16_t> block(size_t{c.blockFrames} * 2, 1000), out;
        const double cardRate = 48000.0 * c.cardSpeed;
        const auto endUs = static_cast<int64_t>(c.hours * kHourScale * 3600e6);
        const auto blockUs = static_cast<int64_t>(c.blockFrames / cardRate * 1e6);
        double worstMs = 0;
        int64_t produced = 0;  // card samples so far
        int64_t trueUs = c.firstCaptureUs;
        bool stalled = false;
        while (trueUs < endUs) {
            if (!stalled && c.stallAtUs >= 0 && trueUs >= c.stallAtUs) {
                stalled = true;
                produced += static_cast<int64_t>(cardRate * static_cast<double>(c.stallUs) / 1e6);
            }
            trueUs = c.firstCaptureUs + static_cast<int64_t>(static_cast<double>(produced) / cardRate * 1e6);
            out.clear();
            const int64_t index = produced / c.blockFrames;
            const bool offNow =
                c.offFromUs >= 0 && trueUs >= c.offFromUs && trueUs < c.offFromUs + c.offForUs;
            const int64_t off = index < 5             ? c.firstBlocksOffUs
                                : index % 1000 == 999 ? c.everyThousandthOffUs
                                : offNow              ? c.offByUs
                                                      : 0;
            // Read once the block is whole, later when the thread is held up; the latency reading is
            // true but for its jitter and what it is off by, or, held up, as old as the hold.
            int64_t readAtUs = trueUs + blockUs + kServerDelayUs + std::abs(jitter.next(c.jitterUs));
            int64_t stale = 0;
            if (c.heldFromUs >= 0 && trueUs >= c.heldFromUs && trueUs < c.heldFromUs + c.heldForUs) {
                const int64_t turn = c.heldEveryUs * ((readAtUs + c.heldEveryUs - 1) / c.heldEveryUs);
                stale = turn - readAtUs;
                readAtUs = turn;
            }
            const int64_t latencyUs = readAtUs - trueUs - off - stale + jitter.next(c.jitterUs);
            const int64_t landed = placer.place(clock.capturedAt(readAtUs, latencyUs, c.blockFrames),
                                                block.data(), c.blockFrames, out);
            if (trueUs > 1'000'000 && (!stalled || trueUs > c.stallAtUs + c.stallUs + 1'000'000))
                worstMs = std::max(worstMs, std::abs(static_cast<double>(landed) / 48.0 -
                                                     static_cast<double>(trueUs) / 1000.0));
            produced += c.blockFrames;
        }
        EXPECT_LT(worstMs, 10.0);
        const double timelineEndMs = static_cast<double>(placer.position()) / 48.0;
        EXPECT_NEAR(timelineEndMs, static_cast<double>(trueUs) / 1000.0 + c.blockFrames / cardRate * 1000.0,
                    10.0);
    }
}

TEST(SoundPlacer, SilenceFillsTimeBeforeTheFirstSoundAndSamplesBeforeTheStartAreDropped) {
    std::vector<int16_t> block(200, 7), out;
    {
        SoundPlacer placer;
        EXPECT_EQ(placer.place(10'000, block.data(), 100, out), 480);  // 10 ms in: 480 samples of silence
        ASSERT_EQ(out.size(), (480u + 100u) * 2);
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 960, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(out.begin() + 960, out.end(), [](int16_t v) { return v == 7; }));
    }
    {
        out.clear();
        SoundPlacer placer;
        EXPECT_EQ(placer.place(-1'000, block.data(), 100, out), -48);  // 1 ms before the start
        EXPECT_EQ(out.size(), 52u * 2);
        EXPECT_EQ(placer.position(), 52);
    }
}

// Two inputs mixed, added from two threads while a third takes: every sample comes out once, summed,
// clipped at the 16-bit bounds.
TEST(SoundTrack, InputsFromTwoThreadsAreMixedAndTakenWhole) {
    SoundTrack track(2);
    constexpr uint32_t kBlock = 480, kBlocks = 400;
    std::atomic<bool> done0{false}, done1{false};
    const auto feed = [&track](uint32_t input, int16_t value, std::atomic<bool>& done) {
        std::vector<int16_t> block(kBlock * 2, value);
        for (uint32_t b = 0; b < kBlocks; ++b)
            track.add(input, block.data(), kBlock, int64_t{b + 1} * kBlock * 1'000'000 / 48000, 10'000);
        done = true;
    };
    std::vector<int16_t> out;
    std::thread a(feed, 0, int16_t{20000}, std::ref(done0));
    std::thread b(feed, 1, int16_t{15000}, std::ref(done1));
    while (!done0 || !done1) track.take(0, INT64_MAX, out);
    a.join();
    b.join();
    track.take(0, INT64_MAX, out);
    ASSERT_EQ(out.size(), size_t{kBlock} * kBlocks * 2);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 32767; }));
    EXPECT_EQ(track.taken(), int64_t{kBlock} * kBlocks);
}

// A lost input, or one that stays silent, holds nothing up: the sound goes on as silence at the pace the
// writer asks for; the end is cut or filled to exactly the pictures' length.
TEST(SoundTrack, ALostOrSilentInputBecomesSilenceAndTheEndIsExact) {
    SoundTrack track(2);
    std::vector<int16_t> block(960, 100), out;
    track.add(0, block.data(), 480, 10'000, 10'000);
    track.add(1, block.data(), 480, 10'000, 10'000);
    EXPECT_EQ(track.take(0, INT64_MAX, out), 480u);
    EXPECT_EQ(out.back(), 200);
    track.lose(1, "the sound server went away");
    track.add(1, block.data(), 480, 20'000, 10'000);  // after the loss: not heard
    track.add(0, block.data(), 480, 20'000, 10'000);
    out.clear();
    EXPECT_EQ(track.take(0, INT64_MAX, out), 480u);
    EXPECT_EQ(out.back(), 100);
    EXPECT_EQ(track.lostReason(), "the sound server went away");
    // Input 0 silent now: the writer's lower bound moves it on with silence.
    out.clear();
    EXPECT_EQ(track.take(4800, INT64_MAX, out), 3840u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
    out.clear();
    EXPECT_EQ(track.takeLast(6000, out), 1200u);
    EXPECT_EQ(track.taken(), 6000);
}

// A hole the server reports (sound it lost) is silence that takes its time: the sound after it keeps its
// place.
TEST(SoundTrack, AHoleIsSilenceInItsPlace) {
    SoundTrack track(1);
    std::vector<int16_t> block(960, 100), out;
    track.add(0, block.data(), 480, 10'000, 10'000);
    track.add(0, nullptr, 960, 30'000, 20'000);
    track.add(0, block.data(), 480, 40'000, 10'000);
    EXPECT_EQ(track.take(0, INT64_MAX, out), 1920u);
    ASSERT_EQ(out.size(), 3840u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 960, [](int16_t v) { return v == 100; }));
    EXPECT_TRUE(std::all_of(out.begin() + 960, out.begin() + 2880, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + 2880, out.end(), [](int16_t v) { return v == 100; }));
}

}  // namespace
