// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11Platform.h"

#include <cstdlib>

namespace platform::x11 {

// Opens the display named by DISPLAY and builds the platform around that connection; on failure it
// returns null with the cause in why, which success leaves as it was.
std::unique_ptr<X11Platform> X11Platform::open(std::string& why) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "DISPLAY is not set";
        return nullptr;
    }
    DisplayHandle display(XOpenDisplay(name));
    if (!display) {
        why = std::string("cannot open display \"") + name + "\"";
        return nullptr;
    }
    return std::unique_ptr<X11Platform>(new X11Platform(std::move(display)));
}

// Both services take the raw pointer, so display_ is declared before them: it is set first and
// closed last.
X11Platform::X11Platform(DisplayHandle display)
    : display_(std::move(display)), windows_(display_.get()), screen_(display_.get()) {}

}  // namespace platform::x11
