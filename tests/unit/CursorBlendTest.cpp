// SPDX-License-Identifier: GPL-2.0-or-later
// Drawing the cursor into a frame: each pixel blended through its alpha, clipped at every edge, in the
// fast path for the usual layout and the general one for others.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Cursor.h"

namespace {

using platform::Point;
using platform::Rgb;

constexpr Rgb kGrey{0x80, 0x80, 0x80};

// A 2 x 2 cursor: opaque red, half-transparent white, nothing, opaque black (premultiplied ARGB).
const platform::CursorImage kCursor(2, 2, {0, 0}, {0, 0}, {0xffff0000, 0x80808080, 0x00000000, 0xff000000});

Rgb blendedOverGrey(int x, int y) {
    switch (y * 2 + x) {
        case 0:
            return {0xff, 0, 0};
        case 1:
            return {0xc0, 0xc0, 0xc0};  // 0x80 + 0x80 * 127 / 255
        case 2:
            return kGrey;
        default:
            return {0, 0, 0};
    }
}

struct Frame {
    std::vector<uint8_t> bytes;
    platform::PixelView view;
};

Frame greyFrame(uint32_t redMask, uint32_t blueMask) {
    Frame f;
    f.bytes.assign(4 * 3 * 4, 0);
    f.view = {f.bytes.data(), 4, 3, 16, {24, 32, redMask, 0xff00, blueMask, false}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) platform::setPixelColour(f.view, x, y, kGrey);
    return f;
}

TEST(CursorBlend, BlendsThroughAlphaAndClipsAtEveryEdge) {
    const struct {
        const char* layout;
        uint32_t redMask, blueMask;
    } layouts[] = {{"B,G,R,X", 0xff0000, 0xff}, {"R,G,B,X", 0xff, 0xff0000}};
    const Point places[] = {{0, 0}, {1, 1}, {-1, -1}, {3, 2}, {-1, 2}, {4, 0}, {0, 3}, {-2, -2}};
    for (const auto& layout : layouts) {
        for (const Point at : places) {
            SCOPED_TRACE(testing::Message() << layout.layout << " at " << at.x << "," << at.y);
            Frame frame = greyFrame(layout.redMask, layout.blueMask);
            platform::blendCursor(frame.view, kCursor, at);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const int cx = x - at.x, cy = y - at.y;
                    const bool covered = cx >= 0 && cx < 2 && cy >= 0 && cy < 2;
                    EXPECT_EQ(platform::pixelColour(frame.view, x, y),
                              covered ? blendedOverGrey(cx, cy) : kGrey)
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
