// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The image of the cursor, and drawing it into a bitmap (a pure function: no display needed).

#include <cstdint>
#include <vector>

#include "platform/Geometry.h"
#include "platform/PixelLayout.h"

namespace platform {

// A copy of the cursor the display shows: premultiplied ARGB pixels, the hotspot, and the screen
// position of the hotspot.
class CursorImage {
  public:
    // argb holds width x height pixels, row by row, each 0xAARRGGBB with the colour premultiplied.
    CursorImage(int width, int height, Point hotspot, Point position, std::vector<uint32_t> argb)
        : width_(width), height_(height), hotspot_(hotspot), position_(position), pixels_(std::move(argb)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    Point hotspot() const { return hotspot_; }
    Point position() const { return position_; }
    uint32_t argb(int x, int y) const {
        return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }

  private:
    int width_;
    int height_;
    Point hotspot_;
    Point position_;
    std::vector<uint32_t> pixels_;
};

// Draws the cursor with its top-left pixel at `at` in the view, through its alpha; what falls outside
// the view is clipped.
void blendCursor(const PixelView& view, const CursorImage& cursor, Point at);

}  // namespace platform
