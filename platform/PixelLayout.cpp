// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/PixelLayout.h"

#include <bit>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The fourth byte of a 32-bit row: readers take these files as B,G,R,A, and whatever the server left
// there (0 on the desktop, 255 in windows) would show as holes.
constexpr uint8_t kOpaque = 255;

uint32_t readRaw(const uint8_t* at, int bytes, bool msbFirst) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        value |= static_cast<uint32_t>(at[i]) << shift;
    }
    return value;
}

void writeRaw(uint8_t* at, int bytes, bool msbFirst, uint32_t value) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = static_cast<uint8_t>(value >> shift);
    }
}

uint8_t channelFrom(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    const uint32_t top = (1u << bits) - 1;
    return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

uint32_t channelTo(uint8_t channel, uint32_t mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    uint32_t value = 0;
    if (bits >= 8) {
        value = static_cast<uint32_t>(channel) << (bits - 8);
    } else {
        const uint32_t top = (1u << bits) - 1;
        value = (channel * top + 127) / 255;
    }
    return (value << shift) & mask;
}

bool standardLayout(const PixelLayout& l, uint32_t red, uint32_t green, uint32_t blue) {
    return !l.msbFirst && l.redMask == red && l.greenMask == green && l.blueMask == blue;
}

// Whether the stored bytes already are the device-independent row for dibDepth.
bool storedAsDib(const PixelLayout& l, int dibDepth) {
    if (l.bitsPerPixel != dibDepth) return false;
    switch (dibDepth) {
        case 8:
            return true;
        case 16:
            return standardLayout(l, 0x7c00, 0x03e0, 0x001f);
        case 24:
        case 32:
            return standardLayout(l, 0xff0000, 0x00ff00, 0x0000ff);
        default:
            return false;
    }
}

// A 32-bit row that is stored as B,G,R,X, copied with the fourth byte made opaque; two pixels at a
// time, which keeps this as fast as the plain copy it replaces. In and out may be the same row.
void copyOpaqueRow(const uint8_t* in, int width, uint8_t* out) {
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr uint64_t alphaPair = little ? 0xff000000ff000000u : 0x000000ff000000ffu;
    constexpr uint32_t alpha = little ? 0xff000000u : 0x000000ffu;
    const size_t pairs = static_cast<size_t>(width) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        uint64_t two;
        std::memcpy(&two, in + 8 * i, 8);
        two |= alphaPair;
        std::memcpy(out + 8 * i, &two, 8);
    }
    if (width % 2) {
        uint32_t last;
        std::memcpy(&last, in + 8 * pairs, 4);
        last |= alpha;
        std::memcpy(out + 8 * pairs, &last, 4);
    }
}

void convertRow(const PixelView& view, int y, int dibDepth, uint8_t* out) {
    const PixelLayout& l = view.layout;
    const uint8_t* in = view.data + static_cast<size_t>(y) * static_cast<size_t>(view.bytesPerLine);
    const int inBytes = l.bitsPerPixel / 8;
    const int outBytes = dibDepth / 8;
    for (int x = 0; x < view.width; ++x) {
        const uint32_t pixel = readRaw(in + x * inBytes, inBytes, l.msbFirst);
        uint8_t* o = out + x * outBytes;
        if (dibDepth == 8) {
            o[0] = static_cast<uint8_t>(pixel);
            continue;
        }
        const uint8_t r = channelFrom(pixel, l.redMask);
        const uint8_t g = channelFrom(pixel, l.greenMask);
        const uint8_t b = channelFrom(pixel, l.blueMask);
        if (dibDepth == 16) {
            writeRaw(o, 2, false, channelTo(r, 0x7c00) | channelTo(g, 0x03e0) | channelTo(b, 0x001f));
        } else {
            o[0] = b;
            o[1] = g;
            o[2] = r;
            if (dibDepth == 32) o[3] = kOpaque;
        }
    }
}

}  // namespace

bool rowsConvertible(const PixelLayout& layout) {
    switch (layout.bitsPerPixel) {
        case 8:
            return true;
        case 16:
        case 24:
        case 32:
            return layout.redMask && layout.greenMask && layout.blueMask;
        default:
            return false;
    }
}

Rgb pixelColour(const PixelView& view, int x, int y) {
    const PixelLayout& l = view.layout;
    const int bytes = l.bitsPerPixel / 8;
    const uint8_t* at = view.data + static_cast<size_t>(y) * static_cast<size_t>(view.bytesPerLine) +
                        static_cast<size_t>(x) * static_cast<size_t>(bytes);
    const uint32_t pixel = readRaw(at, bytes, l.msbFirst);
    return {channelFrom(pixel, l.redMask), channelFrom(pixel, l.greenMask), channelFrom(pixel, l.blueMask)};
}

void setPixelColour(const PixelView& view, int x, int y, Rgb colour) {
    const PixelLayout& l = view.layout;
    const int bytes = l.bitsPerPixel / 8;
    uint8_t* at = view.data + static_cast<size_t>(y) * static_cast<size_t>(view.bytesPerLine) +
                  static_cast<size_t>(x) * static_cast<size_t>(bytes);
    // Bits outside the colour masks (the X of X8R8G8B8) keep their value.
    const uint32_t colourBits = l.redMask | l.greenMask | l.blueMask;
    const uint32_t kept = readRaw(at, bytes, l.msbFirst) & ~colourBits;
    writeRaw(at, bytes, l.msbFirst,
             kept | channelTo(colour.red, l.redMask) | channelTo(colour.green, l.greenMask) |
                 channelTo(colour.blue, l.blueMask));
}

void makeOpaque(const PixelView& view) {
    if (!view.data || !storedAsDib(view.layout, 32)) return;
    for (int y = 0; y < view.height; ++y) {
        uint8_t* row = view.data + static_cast<size_t>(y) * static_cast<size_t>(view.bytesPerLine);
        copyOpaqueRow(row, view.width, row);
    }
}

size_t writeBottomUpRows(const PixelView& view, int dibDepth, size_t rowSize, uint8_t* out, size_t capacity) {
    if (!view.data || !out || view.width <= 0 || view.height <= 0 || !rowsConvertible(view.layout)) return 0;
    if (dibDepth != 8 && dibDepth != 16 && dibDepth != 24 && dibDepth != 32) return 0;
    const size_t pixelBytes = static_cast<size_t>(view.width) * static_cast<size_t>(dibDepth / 8);
    if (pixelBytes > rowSize) return 0;
    const bool copyAsStored = storedAsDib(view.layout, dibDepth);

    // Rows are read top to bottom, the order the server wrote them in, which is markedly faster than
    // the reverse; each lands at its bottom-up place. Rows whose place lies past capacity are left out,
    // and a row that fits only in part is cut short.
    std::vector<uint8_t> cutRow;
    size_t written = 0;
    for (int y = 0; y < view.height; ++y) {
        const size_t at = static_cast<size_t>(view.height - 1 - y) * rowSize;
        if (at >= capacity) continue;
        const bool whole = capacity - at >= rowSize;
        uint8_t* row = out + at;
        if (!whole) {
            cutRow.assign(rowSize, 0);
            row = cutRow.data();
        }
        const uint8_t* stored = view.data + static_cast<size_t>(y) * static_cast<size_t>(view.bytesPerLine);
        if (copyAsStored && dibDepth == 32)
            copyOpaqueRow(stored, view.width, row);
        else if (copyAsStored)
            std::memcpy(row, stored, pixelBytes);
        else
            convertRow(view, y, dibDepth, row);
        std::memset(row + pixelBytes, 0, rowSize - pixelBytes);
        if (!whole) std::memcpy(out + at, row, capacity - at);
        written += whole ? rowSize : capacity - at;
    }
    return written;
}

}  // namespace platform
