// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which top-level window a test window belongs to, as the X server stacks it.

#include <X11/Xlib.h>

namespace testsupport {

// The window's ancestor that is a child of the root: its frame under a window manager, or itself; 0 when
// the window is gone.
inline Window topLevelOf(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display, window, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

}  // namespace testsupport
