// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11ScreenCapture.h"

#include <X11/extensions/Xfixes.h>

#include "platform/x11/X11CaptureBitmap.h"
#include "platform/x11/X11Property.h"

namespace platform::x11 {

namespace {

bool fixesReady(Display* display) {
    // Cursor images need version 2; libXfixes keeps the answer, so asking each time costs nothing.
    int event = 0, error = 0, major = 0, minor = 0;
    return XFixesQueryExtension(display, &event, &error) && XFixesQueryVersion(display, &major, &minor) &&
           major >= 2;
}

}  // namespace

Size X11ScreenCapture::displaySize() {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth))
        return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::unique_ptr<CaptureBitmap> X11ScreenCapture::createBitmap(int width, int height,
                                                              CaptureBitmap::Transfer transfer) {
    return X11CaptureBitmap::create(display_, width, height, transfer);
}

std::optional<Point> X11ScreenCapture::pointerPosition() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt;
    return Point{rootX, rootY};
}

std::optional<CursorImage> X11ScreenCapture::cursorImage() {
    if (!fixesReady(display_)) return std::nullopt;
    const XPtr<XFixesCursorImage> image(XFixesGetCursorImage(display_));
    if (!image || image->width == 0 || image->height == 0 || !image->pixels) return std::nullopt;
    // Xlib hands the 32-bit pixels over in longs.
    const size_t count = size_t{image->width} * size_t{image->height};
    std::vector<uint32_t> argb(count);
    for (size_t i = 0; i < count; ++i) argb[i] = static_cast<uint32_t>(image->pixels[i]);
    return CursorImage(image->width, image->height, {image->xhot, image->yhot}, {image->x, image->y},
                       std::move(argb));
}

}  // namespace platform::x11
