// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pixels as an X server stores them (ZPixmap: a depth, a storage size, colour masks, a byte order), and
// their conversion into device-independent rows: bottom row first, 16 bits as X1R5G5B5, 24 as B,G,R,
// 32 as B,G,R,A with A opaque (255), 8 as the pixel values, each row padded to whole 32-bit words.
// Pure functions: no display needed.

#include <cstddef>
#include <cstdint>

namespace platform {

struct PixelLayout {
    int depth = 0;         // significant bits of a pixel
    int bitsPerPixel = 0;  // storage per pixel: 8, 16, 24 or 32 here
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    bool msbFirst = false;  // byte order of multi-byte pixels
};

struct PixelView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    PixelLayout layout;
};

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Whether writeBottomUpRows and the colour accessors can read this layout: 8 bits of indices, or
// 16, 24 or 32 bits with colour masks.
bool rowsConvertible(const PixelLayout& layout);

Rgb pixelColour(const PixelView& view, int x, int y);
void setPixelColour(const PixelView& view, int x, int y, Rgb colour);

// Writes the view's rows bottom row first in the layout of dibDepth (8, 16, 24 or 32), each padded to
// rowSize bytes, into out; never more than capacity bytes. Returns the number of bytes written.
size_t writeBottomUpRows(const PixelView& view, int dibDepth, size_t rowSize, uint8_t* out, size_t capacity);

// Sets the fourth byte of every pixel to 255 (opaque), in place, in a view whose rows already are those
// of a 32-bit DIB (B,G,R and a fourth byte); any other view is left as it is.
void makeOpaque(const PixelView& view);

// One colour channel of a premultiplied source over an opaque destination.
constexpr uint8_t blendChannel(uint8_t destination, uint8_t sourcePremultiplied, uint8_t alpha) {
    const unsigned kept = (destination * (255u - alpha) + 127u) / 255u;
    const unsigned sum = sourcePremultiplied + kept;
    return static_cast<uint8_t>(sum > 255u ? 255u : sum);
}

}  // namespace platform
