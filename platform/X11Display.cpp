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
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

}  // namespace platform
