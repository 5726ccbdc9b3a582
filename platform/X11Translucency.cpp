// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11Translucency.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <string>

namespace platform {

namespace {

// Server-side resources released with the scope that made them.
class ScopedPixmap {
  public:
    // Takes over the pixmap, which must be freed while the display is still open.
    ScopedPixmap(Display* display, Pixmap pixmap) : display_(display), pixmap_(pixmap) {}
    ~ScopedPixmap() {
        if (pixmap_) XFreePixmap(display_, pixmap_);
    }
    // A copy would free the same server resource twice.
    ScopedPixmap(const ScopedPixmap&) = delete;
    ScopedPixmap& operator=(const ScopedPixmap&) = delete;
    Pixmap get() const { return pixmap_; }

  private:
    Display* display_;
    Pixmap pixmap_;
};

// Same ownership for a graphics context; a null one, from a failed creation, is left alone.
class ScopedGC {
  public:
    ScopedGC(Display* display, GC gc) : display_(display), gc_(gc) {}
    ~ScopedGC() {
        if (gc_) XFreeGC(display_, gc_);
    }
    ScopedGC(const ScopedGC&) = delete;
    ScopedGC& operator=(const ScopedGC&) = delete;
    GC get() const { return gc_; }

  private:
    Display* display_;
    GC gc_;
};

// The event and error bases must be passed but are not used; only the presence of the extension
// counts.
bool hasShapeExtension(Display* display) {
    int eventBase = 0, errorBase = 0;
    return XShapeQueryExtension(display, &eventBase, &errorBase);
}

}  // namespace

bool compositingManagerRunning(Display* display) {
    if (!display) return false;
    // Each screen has its own selection: screen 0 gives _NET_WM_CM_S0.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    // The server clears a selection when its owner's connection ends, so a manager that died does
    // not count as running.
    return atom != None && XGetSelectionOwner(display, atom) != None;
}

namespace {

// Fills a one-bit mask with the repeated tile and makes it the window's bounding shape. A height
// of 5 leaves rows 0, 2 and 4 visible.
void combineAlternateRows(Display* display, Window window, unsigned width, unsigned height) {
    // A 1 x 2 tile: the upper pixel set, the lower clear.
    static const char tileBits[] = {0x01, 0x00};
    const ScopedPixmap tile(display, XCreateBitmapFromData(display, window, tileBits, 1, 2));
    // Depth 1 serves both sides: a shape mask must be a bitmap, and a tile must have the depth of
    // what it fills.
    const ScopedPixmap mask(display, XCreatePixmap(display, window, width, height, 1));
    XGCValues values{};
    values.fill_style = FillTiled;
    values.tile = tile.get();
    // The tile starts at the mask's corner, so row 0 gets the set pixel.
    values.ts_x_origin = 0;
    values.ts_y_origin = 0;
    const ScopedGC gc(
        display, XCreateGC(display, mask.get(), GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin,
                           &values));
    XFillRectangle(display, mask.get(), gc.get(), 0, 0, width, height);
    // ShapeSet replaces any earlier bounding shape. The server keeps its own region, so the mask
    // can be freed on return.
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask.get(), ShapeSet);
}

}  // namespace

// The stripes cover just the given size: if the window grows, the added area stays unseen until
// this is called again.
bool setAlternateRowShape(Display* display, WindowId window, int width, int height) {
    if (!display || !window || width <= 0 || height <= 0 || !hasShapeExtension(display)) return false;
    combineAlternateRows(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display);
    return true;
}

void clearShape(Display* display, WindowId window) {
    if (!display || !window || !hasShapeExtension(display)) return;
    // A mask of None removes the bounding shape altogether; the input shape is not touched.
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display);
}

// Setting a list of zero rectangles makes the region empty, whereas a None mask would restore the
// default region and take the pointer again.
bool setEmptyInputShape(Display* display, WindowId window) {
    if (!display || !window || !hasShapeExtension(display)) return false;
    // The input shape is kept apart from the bounding shape, so the stripes above leave it empty.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display);
    // True means the request was sent; no reply is awaited.
    return true;
}

}  // namespace platform
