// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/SoundTrack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace recording {

int64_t SoundPlacer::place(int64_t capturedAtUs, const int16_t* samples, uint32_t frames,
                           std::vector<int16_t>& out) {
    const int64_t expected =
        static_cast<int64_t>(std::llround(static_cast<double>(capturedAtUs) * s_.rate / 1'000'000.0));
    const int64_t error = position_ - expected;
    const int64_t resync = s_.resyncUs * s_.rate / 1'000'000;
    const bool farOff = error > resync || error < -resync;
    farOffBlocks_ = farOff ? farOffBlocks_ + 1 : 0;
    if (!placed_ || farOffBlocks_ >= kFarOffBlocks) {
        // The first block, or blocks too far off to steer to (a stall): it goes where its time says.
        // Until a sample has reached the timeline (blocks from before the start), every block is placed
        // so.
        farOffBlocks_ = 0;
        smoothed_ = 0;
        owed_ = 0;
        allowance_ = 0;
        blocks_ = 0;
        beyondSide_ = 0;
        if (error < 0) fillTo(expected, out);
        resyncAt_ = position_;
        const auto skip = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(error, 0), frames));
        out.insert(out.end(), samples + size_t{skip} * s_.channels, samples + size_t{frames} * s_.channels);
        position_ += frames - skip;
        placed_ = skip < frames;
        return expected;
    }
    if (farOff) {
        // A lone time far off (the server's timing read at a bad moment): the block follows the sound
        // before it, its time not trusted.
        out.insert(out.end(), samples, samples + size_t{frames} * s_.channels);
        const int64_t landed = position_;
        position_ += frames;
        return landed;
    }
    smoothed_ += s_.smoothing * (static_cast<double>(error) - smoothed_);
    ++blocks_;
    // An error too large to steer away in good time (the first blocks' times were off, say), once the
    // estimate has settled, and later only once it has held for long: taken out at once, silence put in
    // or samples left out.
    const double step = static_cast<double>(s_.stepUs) * s_.rate / 1'000'000.0;
    const int side = smoothed_ > step ? 1 : smoothed_ < -step ? -1 : 0;
    if (side != beyondSide_) {
        beyondSide_ = side;
        beyondSince_ = position_;
    }
    const bool settling = position_ - resyncAt_ < s_.settleUs * s_.rate / 1'000'000;
    const bool agreed = settling ? blocks_ >= kSettleBlocks
                                 : position_ - beyondSince_ >= s_.stepAgreementUs * s_.rate / 1'000'000;
    if (side != 0 && agreed) {
        beyondSide_ = 0;
        const auto jump = static_cast<int64_t>(std::llround(smoothed_));
        smoothed_ -= static_cast<double>(jump);
        owed_ = 0;
        if (jump < 0) fillTo(position_ - jump, out);
        const auto skip = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(jump, 0), frames));
        const int64_t landed = position_ - skip;
        out.insert(out.end(), samples + size_t{skip} * s_.channels, samples + size_t{frames} * s_.channels);
        position_ += frames - skip;
        return landed;
    }
    // Drift builds an error slowly, and the steering keeps it within the dead band: an error beyond the
    // step bound came at once, from readings that are off or a break in the sound, and is not steered
    // after until it has held long enough to be stepped out.
    const double deadBand = static_cast<double>(s_.deadBandUs) * s_.rate / 1'000'000.0;
    const double excess = side != 0 && !settling  ? 0
                          : smoothed_ > deadBand  ? smoothed_ - deadBand
                          : smoothed_ < -deadBand ? smoothed_ + deadBand
                                                  : 0;
    // The stretch allowed builds up with the sound, so that short blocks are corrected too.
    allowance_ = std::min(allowance_ + s_.mostStretch * frames, 16.0);
    owed_ = std::clamp(owed_ + s_.gain * excess, -allowance_ - 1, allowance_ + 1);
    // Positive: samples to leave out (the sound lies late); negative: samples to repeat.
    auto change = static_cast<int64_t>(owed_);
    change = std::clamp<int64_t>(change, -static_cast<int64_t>(allowance_), static_cast<int64_t>(allowance_));
    owed_ -= static_cast<double>(change);
    allowance_ -= static_cast<double>(change < 0 ? -change : change);
    const int64_t length = frames - change;
    if (length <= 0) return position_;
    const int64_t landed = position_;
    position_ += length;
    if (change == 0) {
        out.insert(out.end(), samples, samples + size_t{frames} * s_.channels);
        return landed;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length) * s_.channels);
    for (int64_t j = 0; j < length; ++j) {
        // Nearest sample of the block stretched to length: a few repeated or left out, spread evenly.
        const auto from = static_cast<size_t>(j * frames / length);
        std::copy_n(samples + from * s_.channels, s_.channels,
                    out.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(j) * s_.channels));
    }
    return landed;
}

void SoundPlacer::fillTo(int64_t position, std::vector<int16_t>& out) {
    if (position <= position_) return;
    out.insert(out.end(), static_cast<size_t>(position - position_) * s_.channels, int16_t{0});
    position_ = position;
}

SoundTrack::SoundTrack(uint32_t inputs, SoundPlacement settings)
    : settings_(settings),
      inputs_(std::max<uint32_t>(inputs, 1),
              Input{CaptureClock(settings.rate), SoundPlacer(settings), {}, false}) {
    if (const char* path = std::getenv("VISTREL_SOUND_TRACE"); path && *path)
        trace_.reset(std::fopen(path, "a"));
    if (trace_) std::setvbuf(trace_.get(), nullptr, _IOLBF, 0);
}

void SoundTrack::add(uint32_t input, const int16_t* samples, uint32_t frames, int64_t readAtUs,
                     int64_t latencyUs) {
    std::lock_guard lock(mutex_);
    if (input >= inputs_.size() || inputs_[input].lost) return;
    Input& in = inputs_[input];
    if (!samples) {
        silence_.resize(size_t{frames} * settings_.channels, 0);
        samples = silence_.data();
    }
    const int64_t capturedAtUs = in.clock.capturedAt(readAtUs, latencyUs, frames);
    const int64_t before = in.placer.position();
    const int64_t landed = in.placer.place(capturedAtUs, samples, frames, in.pending);
    if (trace_)
        std::fprintf(
            trace_.get(),
            "place input=%u at=%lld frames=%u landed=%lld was=%lld error=%.1f read=%lld latency=%lld\n",
            input, static_cast<long long>(capturedAtUs), frames, static_cast<long long>(landed),
            static_cast<long long>(before), in.placer.error(), static_cast<long long>(readAtUs),
            static_cast<long long>(latencyUs));
}

void SoundTrack::lose(uint32_t input, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (input >= inputs_.size()) return;
    inputs_[input].lost = true;
    if (lostReason_.empty()) lostReason_ = reason;
}

uint32_t SoundTrack::mixUpTo(int64_t end, std::vector<int16_t>& out) {
    if (end <= taken_) return 0;
    const auto frames = static_cast<size_t>(end - taken_);
    const size_t count = frames * settings_.channels;
    std::vector<int32_t> sum(count, 0);
    for (Input& in : inputs_) {
        const size_t have = std::min(count, in.pending.size());
        for (size_t i = 0; i < have; ++i) sum[i] += in.pending[i];
        in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<ptrdiff_t>(have));
    }
    const size_t at = out.size();
    out.resize(at + count);
    for (size_t i = 0; i < count; ++i) out[at + i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
    taken_ = end;
    return static_cast<uint32_t>(frames);
}

uint32_t SoundTrack::take(int64_t atLeast, int64_t atMost, std::vector<int16_t>& out) {
    std::lock_guard lock(mutex_);
    atLeast = std::min(atLeast, atMost);
    int64_t reached = INT64_MAX;
    for (Input& in : inputs_) {
        if (in.lost || in.placer.position() < atLeast)
            in.placer.fillTo(std::max(atLeast, taken_), in.pending);
        if (!in.lost) reached = std::min(reached, in.placer.position());
    }
    if (reached == INT64_MAX) reached = atLeast;  // every input lost: silence as time goes
    return mixUpTo(std::max(std::min(reached, atMost), taken_), out);
}

uint32_t SoundTrack::takeLast(int64_t end, std::vector<int16_t>& out) {
    std::lock_guard lock(mutex_);
    for (Input& in : inputs_) in.placer.fillTo(end, in.pending);
    return mixUpTo(end, out);
}

int64_t SoundTrack::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::string SoundTrack::lostReason() const {
    std::lock_guard lock(mutex_);
    return lostReason_;
}

}  // namespace recording
