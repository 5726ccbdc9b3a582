// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/Cursor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "platform/X11Display.h"

namespace platform {

namespace {

bool fixesReady(Display* display) {
    // Cursor images need version 2; libXfixes keeps the answer, so asking each time costs nothing.
    int event = 0, error = 0, major = 0, minor = 0;
    return XFixesQueryExtension(display, &event, &error) && XFixesQueryVersion(display, &major, &minor) &&
           major >= 2;
}

}  // namespace

std::optional<Point> pointerPosition() {
    Display* display = x11Display();
    if (!display) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt;  // on another screen of the display
    return Point{rootX, rootY};
}

void CursorImage::Free::operator()(void* image) const {
    if (image) XFree(image);
}

std::optional<CursorImage> CursorImage::current() {
    Display* display = x11Display();
    if (!display || !fixesReady(display)) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return std::nullopt;
    CursorImage cursor;
    cursor.image_.reset(image);
    if (image->width == 0 || image->height == 0 || !image->pixels) return std::nullopt;
    cursor.pixels_ = image->pixels;
    cursor.width_ = image->width;
    cursor.height_ = image->height;
    cursor.hotspot_ = {image->xhot, image->yhot};
    cursor.position_ = {image->x, image->y};
    return cursor;
}

void blendCursor(const PixelView& view, const CursorImage& cursor, Point at) {
    if (!rowsConvertible(view.layout) || view.layout.bitsPerPixel == 8) return;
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
