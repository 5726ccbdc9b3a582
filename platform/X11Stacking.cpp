// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11Stacking.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "platform/X11Errors.h"

namespace platform {

namespace {

// The ancestor of window that is a child of the root, or 0 when the window is gone.
Window topLevelAncestor(Display* display, Window window) {
    // Climbs one parent per round trip until the parent is the root. A client inside a frame
    // yields the frame, an unframed window yields itself, and the root, whose parent is 0, yields
    // the root.
    Window current = window;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return 0;
        // Only the parent is wanted, but Xlib allocates the child list on each pass.
        if (children) XFree(children);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
}

}  // namespace

void placeWindow(Display* display, WindowId window, const Rect& bounds) {
    // X rejects a zero width or height, and a negative one would turn into a huge unsigned value.
    if (!display || !window || bounds.width() <= 0 || bounds.height() <= 0) return;
    XMoveResizeWindow(display, window, bounds.left, bounds.top, static_cast<unsigned>(bounds.width()),
                      static_cast<unsigned>(bounds.height()));
    XFlush(display);
}

void stackDirectlyBelow(Display* display, WindowId window, WindowId above) {
    if (!display || !window || !above) return;
    IgnoreX11Errors ignore(display);  // the other window may go at any moment
    // The sibling in a restacking request must share the window's parent, so a framed window is
    // represented by its frame.
    const Window top = topLevelAncestor(display, above);
    XWindowAttributes attributes;
    if (!top || !XGetWindowAttributes(display, top, &attributes) || attributes.map_state != IsViewable)
        return;
    XWindowChanges changes{};
    changes.sibling = top;
    changes.stack_mode = Below;
    // No flush is needed: the guard's destructor syncs, which sends this request and swallows its
    // error if the sibling has gone meanwhile.
    XConfigureWindow(display, window, CWSibling | CWStackMode, &changes);
}

void watchStackingChanges(Display* display) {
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    // XSelectInput replaces this connection's mask on the root, so the present one has to be read
    // first.
    if (!XGetWindowAttributes(display, root, &attributes)) return;
    // Adds to what the toolkit already asked of the root on this connection.
    XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
    XFlush(display);
}

bool isStackingChange(Display* display, const void* xcbEvent) {
    if (!display || !xcbEvent) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(xcbEvent);
    // The top bit marks an event sent by another client; masking it off lets 0x9C count as 0x1C, a
    // property change.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(xcbEvent);
    // Interned at the first property event, so later events cost no round trip.
    static const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    return property->window == DefaultRootWindow(display) && property->atom == stacking;
}

}  // namespace platform
