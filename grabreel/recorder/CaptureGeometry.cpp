// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/CaptureGeometry.h"

#include <algorithm>
#include <limits>

using platform::Point;
using platform::Rect;

// Integer arithmetic on pixel rectangles and frame sizes; nothing here keeps state, so calls need
// no order. Placement runs from the pointer to a rectangle on the screen, and from a frame's
// screen corner to the cursor image's place inside that frame. Sizes run from a rounded depth to
// palette entries and image bytes, and the check for a recordable frame rests on that same byte
// count.
Rect followMouseRect(Point pointer, int32_t width, int32_t height, int32_t screenWidth,
                     int32_t screenHeight) {
    Rect r;
    r.left = pointer.x - width / 2;
    r.top = pointer.y - height / 2;
    r.right = r.left + width;
    r.bottom = r.top + height;
    // The order matters: the right and bottom edges win over the left and top ones.
    if (r.left < 0) {
        r.right -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        r.bottom -= r.top;
        r.top = 0;
    }
    // Each shift keeps the size: 1000 wide on an 800 screen, left 0 and right 1000 become -200 and
    // 800.
    if (r.right > screenWidth) {
        r.left += screenWidth - r.right;
        r.right = screenWidth;
    }
    if (r.bottom > screenHeight) {
        r.top += screenHeight - r.bottom;
        r.bottom = screenHeight;
    }
    return r;
}

Point cursorDrawPosition(Point cursorOnScreen, Point hotspot, Point origin) {
    // Negative when the image hangs over the frame's left or top edge: cursor 105, origin 100,
    // hotspot 8 give -3.
    return {cursorOnScreen.x - origin.x - hotspot.x, cursorOnScreen.y - origin.y - hotspot.y};
}

std::optional<Point> cursorOrigin(CaptureMode mode, const std::optional<Rect>& windowOuter,
                                  const Rect& captureRect, Point followCorner) {
    switch (mode) {
        case CaptureMode::EntireScreen:
            return Point{0, 0};
        case CaptureMode::Window:
            if (!windowOuter) return std::nullopt;
            return Point{windowOuter->left + captureRect.left, windowOuter->top + captureRect.top};
        case CaptureMode::FollowMouse:
            return followCorner;
    }
    return std::nullopt;
}

uint16_t roundedDepth(uint16_t planes, uint16_t bitsPerPixel) {
    const auto bits = static_cast<uint16_t>(planes * bitsPerPixel);
    // Tested apart, since 2 to 4 bits, and also 0, become 4.
    if (bits == 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    return 32;
}

uint32_t colourTableEntries(uint16_t depth) {
    return depth < 24 ? 1u << depth : 0u;
}

std::optional<uint32_t> dibImageSize(uint16_t depth, int32_t width, int32_t height) {
    const int64_t size = dibRowSize(depth, width) * height;
    // The bound is the signed maximum, 2147483647, though the result is unsigned.
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(size);
}

Rect screenBoundedCaptureRect(const Rect& requested, int32_t screenWidth, int32_t screenHeight) {
    // The inner max keeps clamp's upper bound from falling below 0, which would be undefined; a
    // negative requested width becomes 0.
    const int32_t width = std::clamp(requested.width(), 0, std::max(screenWidth, 0));
    const int32_t height = std::clamp(requested.height(), 0, std::max(screenHeight, 0));
    return {requested.left, requested.top, requested.left + width, requested.top + height};
}

bool overlapsScreen(const platform::Rect& area, platform::Size screen) {
    // Right and bottom are exclusive, so an area ending at 0 is outside.
    return area.left < screen.width && area.top < screen.height && area.right > 0 && area.bottom > 0;
}

bool frameSizeRecordable(int32_t width, int32_t height) {
    return width >= 0 && height >= 0 && dibImageSize(32, width, height).has_value();
}

std::string captureAreaTooLargeMessage(int32_t width, int32_t height) {
    return "The capture area of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too large to record.\nChoose a smaller region.";
}
