// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A platform header that lets X11 through to whoever includes it.

#include <X11/Xlib.h>

inline void flushDisplay(Display* display) {
    XFlush(display);
}
