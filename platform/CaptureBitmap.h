// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The capture surface's bitmap: an image in the display's own pixel format, filled by copies of the
// screen. Made by ScreenCapture::createBitmap.

#include <vector>

#include "platform/Geometry.h"
#include "platform/PixelLayout.h"

namespace platform {

class CaptureBitmap {
  public:
    enum class Transfer {
        Automatic,  // shared memory when the display can use it, else plain copies
        PlainOnly,  // never shared memory
    };

    virtual ~CaptureBitmap() = default;

    int width() const { return pixels().width; }
    int height() const { return pixels().height; }
    int planes() const { return 1; }
    // As the display stores a pixel (32 for depth 24), and its significant bits (24).
    int bitsPerPixel() const { return pixels().layout.bitsPerPixel; }
    int depth() const { return pixels().layout.depth; }
    // Whether the copies land in memory shared with the display server.
    virtual bool sharedMemory() const = 0;

    // The pixels, writable (the cursor is drawn into them); valid while the bitmap lives.
    virtual const PixelView& pixels() const = 0;

    // Copies the screen area of the bitmap's size whose top-left corner is at (x, y) in screen
    // coordinates. Whatever lies outside the screen of the given size comes out black; that is still a
    // successful copy. False when the display refused the copy (the bitmap is then unspecified).
    virtual bool copyFromScreen(int x, int y, Size screen) = 0;
    // The same copy, of the given areas only (bitmap coordinates, inside the bitmap); the rest of the
    // bitmap stays as it was. By default the whole area is copied.
    virtual bool copyAreasFromScreen(int x, int y, const std::vector<Rect>& areas, Size screen) {
        (void)areas;
        return copyFromScreen(x, y, screen);
    }
};

}  // namespace platform
