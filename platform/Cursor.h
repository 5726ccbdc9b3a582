// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The pointer and the image of the current cursor (XFixes), and drawing that image into a bitmap.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Geometry.h"
#include "platform/PixelLayout.h"

namespace platform {

// The pointer's position on the screen, or nothing when it cannot be read.
std::optional<Point> pointerPosition();

// A copy of the cursor the server shows now: premultiplied ARGB pixels, the hotspot, and the screen
// position of the hotspot.
class CursorImage {
  public:
    // Nothing when the server gives no image (no XFixes, no display).
    static std::optional<CursorImage> current();

    int width() const { return width_; }
    int height() const { return height_; }
    Point hotspot() const { return hotspot_; }
    Point position() const { return position_; }
    // 0xAARRGGBB, colour premultiplied by alpha.
    uint32_t argb(int x, int y) const {
        // Xlib hands the 32-bit pixels over in longs.
        return static_cast<uint32_t>(
            pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)]);
    }

  private:
    struct Free {
        void operator()(void* image) const;
    };
    CursorImage() = default;
    std::unique_ptr<void, Free> image_;  // the server's reply, freed with XFree
    const unsigned long* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Point hotspot_;
    Point position_;
};

// Draws the cursor with its top-left pixel at `at` in the view, through its alpha; what falls outside
// the view is clipped.
void blendCursor(const PixelView& view, const CursorImage& cursor, Point at);

}  // namespace platform
