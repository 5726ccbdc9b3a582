// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading window properties with Xlib, the returned memory owned, and walking up the window tree.
// Internal to platform/: include only from X11 implementation files.

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace platform::x11 {

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct Property {
    Atom type = None;  // None when the window lacks the property (or is gone)
    int format = 0;
    unsigned long count = 0;
    XPtr<unsigned char> data;
};

Property readProperty(Display* display, Window window, Atom property, Atom type);

// A property of format 32 (windows, cardinals); Xlib hands such items out as longs.
std::vector<unsigned long> longList(Display* display, Window window, Atom property, Atom type);
std::vector<unsigned long> windowList(Display* display, Window window, Atom property);

// The ancestor of window that is a child of the root: the window manager's frame, or the window itself;
// 0 when the window is gone.
Window topLevelAncestor(Display* display, Window window);

}  // namespace platform::x11
