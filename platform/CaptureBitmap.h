// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The capture surface's bitmap: an image in the display's own pixel format, filled by copies of the
// screen. With MIT-SHM the server writes the pixels straight into a shared-memory segment; without it
// (a remote display, or the extension missing) each copy travels through the connection.

#include <cstdint>
#include <memory>

#include "platform/PixelLayout.h"
#include "platform/X11Display.h"

typedef struct _XImage XImage;

namespace platform {

class CaptureBitmap {
  public:
    enum class Transfer {
        Automatic,  // shared memory when the server can use it, else plain copies
        PlainOnly,  // never shared memory
    };

    // A black bitmap of the given size, or null when it cannot be made (no display, no memory). A
    // width or height below 1 gives a 1 x 1 bitmap, so that an empty area still makes frames.
    static std::unique_ptr<CaptureBitmap> create(int width, int height,
                                                 Transfer transfer = Transfer::Automatic);
    ~CaptureBitmap();
    CaptureBitmap(const CaptureBitmap&) = delete;
    CaptureBitmap& operator=(const CaptureBitmap&) = delete;

    int width() const { return pixels_.width; }
    int height() const { return pixels_.height; }
    int planes() const { return 1; }
    // As the server stores a pixel (32 for depth 24), and its significant bits (24).
    int bitsPerPixel() const { return pixels_.layout.bitsPerPixel; }
    int depth() const { return pixels_.layout.depth; }
    bool sharedMemory() const { return shared_; }

    // The pixels, writable (the cursor is drawn into them); valid while the bitmap lives.
    const PixelView& pixels() const { return pixels_; }

    // Copies the screen area of the bitmap's size whose top-left corner is at (x, y) in screen
    // coordinates. Whatever lies outside the screen of the given size comes out black; that is still a
    // successful copy. False when the server refused the copy (the bitmap is then unspecified).
    bool copyFromScreen(int x, int y, Size screen);

  private:
    CaptureBitmap() = default;
    bool copyShared(int x, int y, int visibleX, int visibleY, int visibleWidth, int visibleHeight);
    bool copyPlain(int visibleX, int visibleY, int visibleWidth, int visibleHeight, int intoX, int intoY);

    struct Segment;
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    std::unique_ptr<Segment> segment_;  // held while shared
    bool shared_ = false;
    PixelView pixels_;
};

}  // namespace platform
