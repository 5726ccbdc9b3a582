// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A top-level or child window of the display, as the windowing system names it (an X11 Window id).
// 0 names no window.

namespace platform {
using WindowId = unsigned long;
}
