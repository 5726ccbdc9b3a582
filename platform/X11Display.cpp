// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11Display.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace platform {

namespace {
Display* sharedDisplay = nullptr;
}

Display* x11Display() {
    if (!sharedDisplay) sharedDisplay = XOpenDisplay(nullptr);
    return sharedDisplay;
}

void closeX11Display() {
    if (sharedDisplay) XCloseDisplay(sharedDisplay);
    sharedDisplay = nullptr;
}

bool x11Reachable(std::string* why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        if (why) *why = "DISPLAY is not set";
        return false;
    }
    Display* probe = XOpenDisplay(name);
    if (!probe) {
        if (why) *why = std::string("cannot open display \"") + name + "\"";
        return false;
    }
    XCloseDisplay(probe);
    return true;
}

Size displaySize() {
    Display* display = x11Display();
    if (!display) return {};
    // Asked of the server each time: the screen may have been resized since the connection opened,
    // which DisplayWidth/DisplayHeight would not show.
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth))
        return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace platform
