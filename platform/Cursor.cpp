// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Cursor.h"

#include <algorithm>

namespace platform {

// Lays a premultiplied cursor over a view's pixels, in place. The loop bounds are clipped first,
// so each pixel touched lies inside both images; the blend then works on bytes directly in the
// plain B,G,R,X layout and through the colour masks in the others. An 8-bit view, or one that
// rowsConvertible rejects, is left unchanged.
void blendCursor(const PixelView& view, const CursorImage& cursor, Point at) {
    if (!rowsConvertible(view.layout) || view.layout.bitsPerPixel == 8) return;
    // With at.x = -3 drawing starts at cursor column 3, which lands on view column 0. A cursor
    // wholly outside gives an empty range.
    const int fromX = std::max(0, -at.x), fromY = std::max(0, -at.y);
    const int toX = std::min(cursor.width(), view.width - at.x);
    const int toY = std::min(cursor.height(), view.height - at.y);
    const PixelLayout& l = view.layout;
    const bool bgrx = l.bitsPerPixel == 32 && !l.msbFirst && l.redMask == 0xff0000 && l.greenMask == 0xff00 &&
                      l.blueMask == 0xff;
    for (int y = fromY; y < toY; ++y) {
        for (int x = fromX; x < toX; ++x) {
            const uint32_t source = cursor.argb(x, y);
            const auto alpha = static_cast<uint8_t>(source >> 24);
            // Alpha 0 with a colour is still drawn: blendChannel then adds the colour to what is
            // there, capped at 255.
            if (alpha == 0 && (source & 0xffffff) == 0) continue;
            const auto red = static_cast<uint8_t>(source >> 16);
            const auto green = static_cast<uint8_t>(source >> 8);
            const auto blue = static_cast<uint8_t>(source);
            const int px = at.x + x, py = at.y + y;
            if (bgrx) {
                uint8_t* pixel = view.data +
                                 static_cast<size_t>(py) * static_cast<size_t>(view.bytesPerLine) +
                                 static_cast<size_t>(px) * 4;
                pixel[0] = blendChannel(pixel[0], blue, alpha);
                pixel[1] = blendChannel(pixel[1], green, alpha);
                pixel[2] = blendChannel(pixel[2], red, alpha);
            } else {
                const Rgb under = pixelColour(view, px, py);
                setPixelColour(view, px, py,
                               {blendChannel(under.red, red, alpha), blendChannel(under.green, green, alpha),
                                blendChannel(under.blue, blue, alpha)});
            }
        }
    }
}

}  // namespace platform
