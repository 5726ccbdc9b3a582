// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/x11/WizardDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/PlatformLoader.h"
#include "tests/support/X11TopLevel.h"
#include "tests/support/XServer.h"

namespace wizardtest {

namespace {
Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}
}  // namespace

// Requests queue on this connection until something flushes them, so show, raise and destroy end
// in XSync.
Desktop::Desktop(bool underWindowManager)
    : display_(XOpenDisplay(nullptr)), underWindowManager_(underWindowManager) {}

Desktop::~Desktop() {
    // Holds just the windows that destroy() has not already taken; destroying an id twice would
    // raise a BadWindow error.
    for (Window w : windows_) XDestroyWindow(display_, w);
    XCloseDisplay(display_);
}

Window Desktop::create(int x, int y, int width, int height, int border) {
    // The border lies outside width and height: a width of 100 with a border of 2 covers 104
    // pixels. The window stays unmapped until show().
    const Window w =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(border), 0, 0xFFFFFF);
    XSizeHints hints{};
    // Marks the geometry as the user's choice, which window managers generally honour instead of
    // placing the window themselves.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, w, &hints);
    windows_.push_back(w);
    return w;
}

void Desktop::setNetName(Window w, const std::string& utf8) {
    // Format 8 makes the length a count of bytes, not characters: "é" counts as 2.
    XChangeProperty(display_, w, atom(display_, "_NET_WM_NAME"), atom(display_, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
}

void Desktop::setLatin1Name(Window w, const std::string& latin1) {
    // Sets WM_NAME and leaves _NET_WM_NAME alone, so a window can carry either name or both.
    XStoreName(display_, w, latin1.c_str());
}

void Desktop::setClass(Window w, const char* name, const char* className) {
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(className)};
    XSetClassHint(display_, w, &hint);
}

bool Desktop::show(Window w) {
    XMapWindow(display_, w);
    XSync(display_, False);
    // XSync proves only that the server has handled the map request. A window manager frames the
    // window later, in its own time, so its frame extents are awaited too.
    return testsupport::waitUntil([&] {
        return platform::windowList().visible(w) && (!underWindowManager_ || frameExtents(w).has_value());
    });
}

void Desktop::raise(Window w) {
    XRaiseWindow(display_, w);
    XSync(display_, False);
}

void Desktop::destroy(Window w) {
    XDestroyWindow(display_, w);
    XSync(display_, False);
    std::erase(windows_, w);
}

std::optional<std::array<long, 4>> Desktop::frameExtents(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<std::array<long, 4>> extents;
    // An absent property still returns Success, with a count of 0, so the count check is what
    // yields nullopt. Xlib hands 32-bit items back as longs, hence the cast below.
    if (XGetWindowProperty(display_, w, atom(display_, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        count == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        extents = std::array<long, 4>{values[0], values[1], values[2], values[3]};
    }
    if (data) XFree(data);
    return extents;
}

Window Desktop::activeWindow() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(display_, "_NET_ACTIVE_WINDOW"), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        count == 1)
        active = *reinterpret_cast<const Window*>(data);
    if (data) XFree(data);
    return active;
}

Window Desktop::topmostRootChild() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window top = 0;
    // XQueryTree lists children from bottom to top, so the last is the highest. Under a
    // reparenting window manager that may be a frame, not the client window.
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) && count)
        top = children[count - 1];
    if (children) XFree(children);
    return top;
}

bool Desktop::stackedAbove(Window a, Window b) {
    // Framed windows are not children of the root, so their top-level ancestors are compared.
    // Indexes 5 and 2 give true; a window not found keeps -1 and gives false, as do two windows
    // sharing one ancestor.
    const Window topA = testsupport::topLevelOf(display_, a), topB = testsupport::topLevelOf(display_, b);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    int indexA = -1, indexB = -1;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == topA) indexA = static_cast<int>(i);
            if (children[i] == topB) indexB = static_cast<int>(i);
        }
    if (children) XFree(children);
    return indexA >= 0 && indexB >= 0 && indexA > indexB;
}

}  // namespace wizardtest
