// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/unit/TypeKey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Translates the Esc keysym to this display's keycode, queues a press and a release, and syncs so
// that the server has handled both before the connection closes.
bool typeEscape() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
