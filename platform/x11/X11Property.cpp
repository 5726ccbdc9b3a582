// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11Property.h"

#include <X11/Xatom.h>

namespace platform::x11 {

// Reads window properties into memory that frees itself, and climbs the window tree one server
// query at a time. windowList goes through longList, which checks the format of what readProperty
// brings back, so a missing or mismatched property ends as an empty list.
Property readProperty(Display* display, Window window, Atom property, Atom type) {
    Property result;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Up to 4 MiB, far beyond any title or window list.
    if (XGetWindowProperty(display, window, property, 0, 1L << 20, False, type, &result.type, &result.format,
                           &result.count, &after, &data) != Success) {
        result.type = None;
        return result;
    }
    result.data.reset(data);
    // On a mismatch the type found stays in the result, but the count says there is nothing to
    // use.
    if (type != AnyPropertyType && result.type != type) result.count = 0;
    return result;
}

std::vector<unsigned long> longList(Display* display, Window window, Atom property, Atom type) {
    const Property read = readProperty(display, window, property, type);
    if (read.format != 32 || !read.data) return {};
    const auto* items = reinterpret_cast<const unsigned long*>(read.data.get());
    return {items, items + read.count};
}

std::vector<unsigned long> windowList(Display* display, Window window, Atom property) {
    return longList(display, window, property, XA_WINDOW);
}

Window topLevelAncestor(Display* display, Window window) {
    Window current = window;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) return 0;
        // Takes over the child list, which is not used, so that each step of the climb frees its
        // own.
        const XPtr<Window> owned(children);
        // A parent of 0 means current is the root itself.
        if (parent == root || parent == 0) return current;
        current = parent;
    }
}

}  // namespace platform::x11
