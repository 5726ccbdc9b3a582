// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11OverlayTranslucency.h"

#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <string>

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"

namespace platform::x11 {

namespace {

// A server-side resource released with the scope that made it.
template <typename Id, int (*release)(Display*, Id)>
class ScopedResource {
  public:
    ScopedResource(Display* display, Id id) : display_(display), id_(id) {}
    // An id of 0 means the resource was never made, so there is nothing to release.
    ~ScopedResource() {
        if (id_) release(display_, id_);
    }
    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;
    Id get() const { return id_; }

  private:
    Display* display_;
    Id id_;
};
using ScopedPixmap = ScopedResource<Pixmap, XFreePixmap>;
using ScopedGC = ScopedResource<GC, XFreeGC>;

bool hasShapeExtension(Display* display) {
    int eventBase = 0, errorBase = 0;
    return XShapeQueryExtension(display, &eventBase, &errorBase);
}

}  // namespace

// Screen 0 gives the name _NET_WM_CM_S0. The atom is created if it does not exist yet, so it is
// the selection's owner that tells whether a manager is running.
bool X11OverlayTranslucency::compositingManagerRunning() {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    const Atom atom = XInternAtom(display_, selection.c_str(), False);
    return atom != None && XGetSelectionOwner(display_, atom) != None;
}

namespace {

// Fills a one-bit mask with the tile and makes it the window's bounding shape. With the tile's
// origin at 0, even rows stay and odd rows are cut out: a height of 5 keeps rows 0, 2 and 4. The
// server takes the shape from the mask at once, so the pixmaps can be freed on return.
void combineAlternateRows(Display* display, Window window, unsigned width, unsigned height) {
    // A 1 x 2 tile: the upper pixel set, the lower clear.
    static const char tileBits[] = {0x01, 0x00};
    const ScopedPixmap tile(display, XCreateBitmapFromData(display, window, tileBits, 1, 2));
    const ScopedPixmap mask(display, XCreatePixmap(display, window, width, height, 1));
    XGCValues values{};
    values.fill_style = FillTiled;
    values.tile = tile.get();
    values.ts_x_origin = 0;
    values.ts_y_origin = 0;
    // A tile must have the depth of the drawable it fills; both are one bit deep here. The value
    // mask names the four fields set above, and the server uses its defaults for the rest.
    const ScopedGC gc(
        display, XCreateGC(display, mask.get(), GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin,
                           &values));
    XFillRectangle(display, mask.get(), gc.get(), 0, 0, width, height);
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask.get(), ShapeSet);
}

}  // namespace

// The mask covers just the given size, and rows or columns beyond it fall outside the shape, so a
// window that grows needs a new call. True means the requests were sent, not that the server has
// accepted them.
bool X11OverlayTranslucency::setAlternateRowShape(WindowId window, int width, int height) {
    if (!window || width <= 0 || height <= 0 || !hasShapeExtension(display_)) return false;
    combineAlternateRows(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
    return true;
}

void X11OverlayTranslucency::clearShape(WindowId window) {
    if (!window || !hasShapeExtension(display_)) return;
    // A mask of None removes the bounding shape and gives the window its full rectangle back; the
    // input shape is untouched.
    XShapeCombineMask(display_, window, ShapeBounding, 0, 0, None, ShapeSet);
    XFlush(display_);
}

// A shape set from zero rectangles is empty, unlike one set from None, so pointer input goes to
// whatever lies beneath the window.
bool X11OverlayTranslucency::setEmptyInputShape(WindowId window) {
    if (!window || !hasShapeExtension(display_)) return false;
    // The input shape is kept apart from the bounding shape, so the stripes above leave it empty.
    XShapeCombineRectangles(display_, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(display_);
    return true;
}

void X11OverlayTranslucency::placeWindow(WindowId window, const Rect& bounds) {
    if (!window || bounds.width() <= 0 || bounds.height() <= 0) return;
    XMoveResizeWindow(display_, window, bounds.left, bounds.top, static_cast<unsigned>(bounds.width()),
                      static_cast<unsigned>(bounds.height()));
    XFlush(display_);
}

void X11OverlayTranslucency::stackDirectlyBelow(WindowId window, WindowId above) {
    if (!window || !above) return;
    X11ErrorTrap trap(display_);  // the other window may go at any moment
    // The server accepts only a true sibling for restacking, and a window manager may have put the
    // other window inside a frame, so the child of the root that holds it is used.
    const Window top = topLevelAncestor(display_, above);
    XWindowAttributes attributes;
    if (!top || !XGetWindowAttributes(display_, top, &attributes) || attributes.map_state != IsViewable)
        return;
    XWindowChanges changes{};
    changes.sibling = top;
    changes.stack_mode = Below;
    // Needs no flush: the trap's closing round trip sends the request and absorbs the error if the
    // sibling has gone by then.
    XConfigureWindow(display_, window, CWSibling | CWStackMode, &changes);
}

void X11OverlayTranslucency::watchStackingChanges(std::function<void()> changed) {
    stackingChanged_ = std::move(changed);
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root, &attributes)) return;
    // XSelectInput replaces this connection's whole mask for the root, so the current one is read
    // first and extended; selecting PropertyChangeMask alone would silence the other root events.
    XSelectInput(display_, root, attributes.your_event_mask | PropertyChangeMask);
    XFlush(display_);
}

bool X11OverlayTranslucency::isStackingChange(const void* xcbEvent) {
    if (!xcbEvent) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks an event sent by another client and is masked off: 156 and 28 both count
    // as a property notification. The cast to that event's type is valid only after this check.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(xcbEvent);
    // Looked up at the first property event and then kept, so later events cost no round trip.
    if (stackingAtom_ == None) stackingAtom_ = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
    return property->window == DefaultRootWindow(display_) && property->atom == stackingAtom_;
}

void X11OverlayTranslucency::noticeEvent(const void* xcbEvent) {
    // Testing the function first spares the lookup when nobody watches, and calling an empty one
    // would throw.
    if (stackingChanged_ && isStackingChange(xcbEvent)) stackingChanged_();
}

}  // namespace platform::x11
