// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Pixel geometry shared by the platform services and the program.

#include <cstdint>

namespace platform {

// A rectangle in pixels: left and top inclusive, right and bottom exclusive.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Where a window of width x height whose designed top-left corner is `designed` lies within area: moved
// left and up just as far as it must; never past the area's left or top edge, so a window larger than
// the area starts there.
inline Point keepInside(Point designed, int32_t width, int32_t height, const Rect& area) {
    Point placed = designed;
    if (placed.x + width > area.right) placed.x = area.right - width;
    if (placed.y + height > area.bottom) placed.y = area.bottom - height;
    if (placed.x < area.left) placed.x = area.left;
    if (placed.y < area.top) placed.y = area.top;
    return placed;
}

}  // namespace platform
