// SPDX-License-Identifier: GPL-2.0-or-later
// Program code that reaches X11 through a platform header and calls Xlib itself.
#include "platform/LeakyService.h"

void syncDisplay(Display* display) {
    flushDisplay(display);
    XSync(display, False);
}
