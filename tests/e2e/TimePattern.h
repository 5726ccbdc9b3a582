// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture the time-pattern window shows, so a recorded frame can be read back as the moment it
// was taken: the milliseconds since the pattern started, as 20 bars (most significant first, white for
// a one), with the complement in a second row so that an unreadable frame is noticed.

#include <cstdint>
#include <optional>

namespace timepattern {

constexpr int kBits = 20;
constexpr int kBarWidth = 16;
constexpr int kMargin = 16;
constexpr int kRowHeight = 48;
constexpr int kWidth = 2 * kMargin + kBits * kBarWidth;  // 352
constexpr int kHeight = 2 * kMargin + 2 * kRowHeight;    // 128

// Centre of bar `bit` in row 0 (the value) or row 1 (its complement), in window pixels.
constexpr int barCentreX(int bit) {
    return kMargin + bit * kBarWidth + kBarWidth / 2;
}
constexpr int rowCentreY(int row) {
    return kMargin + row * kRowHeight + kRowHeight / 2;
}

// The value shown by a grey picture of the window (kWidth x kHeight, one byte per pixel), or nothing
// when the two rows disagree.
inline std::optional<uint32_t> decode(const uint8_t* grey, int stride) {
    uint32_t value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const bool one = grey[rowCentreY(0) * stride + barCentreX(bit)] > 128;
        const bool complement = grey[rowCentreY(1) * stride + barCentreX(bit)] > 128;
        if (one == complement) return std::nullopt;
        value = value << 1 | (one ? 1u : 0u);
    }
    return value;
}

}  // namespace timepattern
