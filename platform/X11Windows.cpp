// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/X11Display.h"
#include "platform/X11Errors.h"
#include "platform/X11Property.h"

namespace platform {

namespace {

// The ancestor of window that is a child of the root: the window manager's frame, or the window itself.
Window outermost(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window current = window;
    // Climbs one parent at a time until the parent is the root. A client 7 inside frame 5 takes
    // two turns: 7 has parent 5, 5 has the root as parent, and 5 is returned. Xlib allocates the
    // list of children on every turn, so it is freed here though nothing reads it.
    while (XQueryTree(display, current, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
    // The query failed: the window or one of its ancestors went away during the climb. Callers
    // take 0 as "gone".
    return 0;
}

std::optional<Rect> rootRect(Display* display, Window window) {
    XWindowAttributes attributes;
    // The attributes give the size, but their x and y are relative to the parent, which may be a
    // frame. The position therefore comes from translating the window's own corner (0, 0) to the
    // root.
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, x + attributes.width, y + attributes.height};
}

}  // namespace

// Fills frame_ and extents_ for current(). On failure both keep their former values.
bool OuterRectTracker::lookUp() {
    Display* display = x11Display();
    if (!display || !window_) return false;
    IgnoreX11Errors ignore(display);
    const Window frame = outermost(display, window_);
    if (!frame) return false;
    frame_ = frame;
    // Cleared first, as an earlier lookup may have left widths that would be added to a real frame
    // window.
    extents_ = {};
    if (frame == window_) {
        const Atom extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        const std::vector<unsigned long> extents = x11::longList(display, window_, extentsAtom, XA_CARDINAL);
        // The property's order is left, right, top, bottom, while Rect's is left, top, right,
        // bottom, hence the indices 0, 2, 1, 3: {4, 5, 24, 6} becomes {4, 24, 5, 6}.
        if (extents.size() == 4)
            extents_ = {static_cast<int32_t>(extents[0]), static_cast<int32_t>(extents[2]),
                        static_cast<int32_t>(extents[1]), static_cast<int32_t>(extents[3])};
    }
    return true;
}

std::optional<Rect> OuterRectTracker::current() {
    Display* display = x11Display();
    if (!display || !window_) return std::nullopt;
    // The first turn uses the remembered frame; if reading it fails, the second looks the frame up
    // afresh. A second failure gives nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!frame_ && !lookUp()) return std::nullopt;
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        bool read = false;
        {
            IgnoreX11Errors ignore(display, IgnoreX11Errors::Collect::RepliedOnly);
            // The position is relative to the parent, which for frame_ is the root, so it needs no
            // translation.
            read = XGetGeometry(display, frame_, &root, &x, &y, &width, &height, &border, &depth) &&
                   !ignore.failed();
        }
        if (read) {
            // X puts x and y at the border's outer corner but leaves the border out of the width.
            // With x 100, width 640 and border 2, the right edge is 100 + 640 + 4 = 744.
            const auto b = static_cast<int32_t>(border);
            return Rect{x - extents_.left, y - extents_.top,
                        x + static_cast<int32_t>(width) + 2 * b + extents_.right,
                        y + static_cast<int32_t>(height) + 2 * b + extents_.bottom};
        }
        frame_ = 0;  // the frame has gone: the window may have a new one, or be gone itself
    }
    return std::nullopt;
}

std::optional<Rect> windowOuterRect(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return std::nullopt;
    IgnoreX11Errors ignore(display);  // the window may close at any moment
    const Window frame = outermost(display, window);
    if (!frame) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, frame, &attributes)) return std::nullopt;
    // The outer edge includes the frame's own border width.
    const int border = attributes.border_width;
    Rect outer{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
               attributes.y + attributes.height + 2 * border};
    if (frame == window) {
        // Not reparented: a window manager that draws its frame without a frame window announces the
        // frame's widths (left, right, top, bottom) instead.
        const Atom extentsAtom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        const std::vector<unsigned long> extents = x11::longList(display, window, extentsAtom, XA_CARDINAL);
        if (extents.size() == 4) {
            outer.left -= static_cast<int32_t>(extents[0]);
            outer.right += static_cast<int32_t>(extents[1]);
            outer.top -= static_cast<int32_t>(extents[2]);
            outer.bottom += static_cast<int32_t>(extents[3]);
        }
    }
    return outer;
}

std::optional<Rect> windowClientRect(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return std::nullopt;
    IgnoreX11Errors ignore(display);
    return rootRect(display, window);
}

bool windowVisible(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return false;
    IgnoreX11Errors ignore(display);
    XWindowAttributes attributes;
    // IsViewable needs the ancestors mapped too, so a mapped window inside an unmapped frame
    // counts as not visible.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

bool windowOrFrameVisible(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return false;
    IgnoreX11Errors ignore(display);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) return true;
    const Window frame = outermost(display, window);
    // A frame equal to the window was already tested above, and 0 means the window no longer
    // exists to lead to its frame.
    return frame && frame != window && XGetWindowAttributes(display, frame, &attributes) &&
           attributes.map_state == IsViewable;
}

}  // namespace platform
