// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The desktop's top-level windows on X11, as a user would recognise them: the windows applications
// put up, not the frames a window manager draws around them nor menus and tooltips.

#include <string>
#include <vector>

#include "platform/WindowId.h"

namespace platform {

// Top-level windows from the top of the stacking order down. With an EWMH window manager these are
// its managed client windows (_NET_CLIENT_LIST_STACKING); without one, the root's children apart from
// override-redirect and input-only windows. Hidden windows are included; windowVisible tells them apart.
std::vector<WindowId> topLevelWindows();

// The title as UTF-8: _NET_WM_NAME, else WM_NAME converted from its encoding. Empty when the window
// has none or is gone.
std::string windowTitle(WindowId window);

// The class part of WM_CLASS as UTF-8; empty when the window has none or is gone.
std::string windowClassName(WindowId window);

// Brings the window to the top of the stacking order (of its layer, under a window manager) without
// activating it, so the keyboard focus stays where it is: through the window manager when one runs (it
// owns the stacking order then, and acts after this returns), directly otherwise. A window that is gone
// is ignored.
void raiseWindow(WindowId window);

// Whether an EWMH window manager is running on the display.
bool windowManagerRunning();

}  // namespace platform
