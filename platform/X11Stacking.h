// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The place and the stacking order of a window that bypasses the window manager (override-redirect),
// against the managed windows. The display is the connection the window was created on, so these requests
// reach the server after the toolkit's own requests for the window.

#include "platform/Geometry.h"
#include "platform/WindowId.h"

typedef struct _XDisplay Display;

namespace platform {

// Moves and sizes the window to bounds, in device pixels, exactly (the toolkit's own coordinates may
// not reach every device pixel); it takes effect at once, as nothing redirects it.
void placeWindow(Display* display, WindowId window, const Rect& bounds);

// Puts window directly below the top-level window that holds above: the frame a window manager put
// around it, or above itself. Nothing happens while above is not shown.
void stackDirectlyBelow(Display* display, WindowId window, WindowId above);

// Has the root window of the display report changes of its properties on this connection, among them
// the window manager's stacking list (_NET_CLIENT_LIST_STACKING).
void watchStackingChanges(Display* display);

// Whether an event read from the display's connection (an xcb_generic_event_t) tells that the window
// manager has changed the stacking order of its windows.
bool isStackingChange(Display* display, const void* xcbEvent);

}  // namespace platform
