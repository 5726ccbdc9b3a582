// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/CaptureClock.h"

#include <algorithm>
#include <cstdlib>

namespace recording {
namespace {

// Reads this much sound apart still share the earliest: a thread held up for longer than this loses
// nothing (its reads come later, with the samples they missed).
constexpr int64_t kEarliestWindowMs = 500;
constexpr int64_t kDelaySpanSeconds = 10;
constexpr size_t kMostDelays = 2048;
// How fast the delay in use may follow the readings, in microseconds for each second of sound.
constexpr int64_t kDelayFollowUsPerSecond = 250;
// Reads this much later than the count says, and as fresh by their latency, for this long, mark a break
// in the sound. A read held up with a latency reading from before it looks so too, but the reads after
// it catch up within the thread's next turn.
constexpr int64_t kBreakUs = 30'000;
constexpr int64_t kBreakHeldUs = 100'000;

}  // namespace

int64_t CaptureClock::capturedAt(int64_t readAtUs, int64_t latencyUs, uint32_t frames) {
    const int64_t start = counted_;
    const int64_t end = start + frames;
    counted_ = end;
    const int64_t read = readAtUs - countUs(end);                     // later when the read was held up
    const int64_t byLatency = readAtUs - latencyUs - countUs(start);  // the count's origin by the server
    const int64_t window = int64_t{rate_} * kEarliestWindowMs / 1000;
    while (!earliest_.empty() && earliest_.front().first < end - window) earliest_.pop_front();
    if (!earliest_.empty()) {
        // Held up, a read is late and its latency says its samples waited: after a break its samples
        // are as fresh as ever. Both by about the same amount: the count lost that much time.
        const int64_t late = read - earliest_.front().second;
        const int64_t fresh = byLatency - (earliest_.front().second - delayUs_);
        const bool broken = late > kBreakUs && fresh > kBreakUs && std::abs(late - fresh) < kBreakUs / 2;
        if (!broken) {
            brokenSinceUs_ = -1;
        } else if (brokenSinceUs_ < 0) {
            brokenSinceUs_ = readAtUs;
        } else if (readAtUs - brokenSinceUs_ >= kBreakHeldUs) {
            brokenSinceUs_ = -1;
            earliest_.clear();
        }
    }
    while (!earliest_.empty() && earliest_.back().second >= read) earliest_.pop_back();
    earliest_.emplace_back(end, read);
    const int64_t lowest = earliest_.front().second;

    delays_.emplace_back(end, lowest - byLatency);
    while (delays_.size() > kMostDelays || delays_.front().first < end - kDelaySpanSeconds * rate_)
        delays_.pop_front();
    followDelay(end);
    return lowest - delayUs_ + countUs(start);
}

void CaptureClock::followDelay(int64_t frames) {
    const bool settling = frames <= rate_;
    if (settling || medianAt_ < 0 || frames - medianAt_ >= rate_) {
        sorted_.clear();
        for (const auto& [at, delay] : delays_) sorted_.push_back(delay);
        const auto middle = sorted_.begin() + static_cast<std::ptrdiff_t>(sorted_.size() / 2);
        std::nth_element(sorted_.begin(), middle, sorted_.end());
        medianUs_ = *middle;
        medianAt_ = frames;
    }
    if (settling) {
        followedAt_ = frames;
        delayUs_ = medianUs_;
        return;
    }
    const int64_t most = countUs(frames) * kDelayFollowUsPerSecond / 1'000'000 -
                         countUs(followedAt_) * kDelayFollowUsPerSecond / 1'000'000;
    followedAt_ = frames;
    delayUs_ += std::clamp(medianUs_ - delayUs_, -most, most);
}

}  // namespace recording
