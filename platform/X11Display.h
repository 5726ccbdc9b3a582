// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's own Xlib connection to the display Qt runs on (DISPLAY), opened on first use and
// shared by the X11 services in platform/.

#include <string>

typedef struct _XDisplay Display;

namespace platform {

// The shared connection, or null when no X server can be reached.
Display* x11Display();

// Closes the shared connection (at the end of the program, or between tests).
void closeX11Display();

// True when an X server answers at DISPLAY; fills why otherwise.
bool x11Reachable(std::string* why);

struct Size {
    int width = 0;
    int height = 0;
};

// The size of the default screen's root window in pixels, read afresh; 0 x 0 without a display.
Size displaySize();

}  // namespace platform
