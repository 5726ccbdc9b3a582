// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a recording captures, as the wizard's first step chooses it.

enum class CaptureMode {
    EntireScreen,  // FullSRBtn
    Window,        // SpecRBtn: a window, or a region of it
    FollowMouse,   // RectRgnRBtn
};
