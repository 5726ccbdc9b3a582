// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Half transparency of a top-level window on X11, for both kinds of server:
//  - with a compositing manager the whole window is composed at an opacity, which the toolkit sets
//    (_NET_WM_WINDOW_OPACITY); nothing else is needed;
//  - without one nothing is blended, so only every other row of the window is shown (a bounding shape
//    of stripes) and what lies below shows through the rows between.
// The display is the connection the window was created on, so these requests reach the server after
// the toolkit's own requests for the window.

#include "platform/WindowId.h"

typedef struct _XDisplay Display;

namespace platform {

// Whether a compositing manager runs on the display's default screen (it owns _NET_WM_CM_S<n>).
bool compositingManagerRunning(Display* display);

// Lets only every other row of the window's width x height area be seen and take the pointer, starting
// with the top row. Rows rather than single pixels: the server keeps a shape as rectangles and exposes
// what lies below rectangle by rectangle whenever the window moves, so a pixel checkerboard of a
// 320 x 200 window costs 32000 of them per pointer event where rows cost 100.
// False when the server lacks the SHAPE extension or the size is empty.
bool setAlternateRowShape(Display* display, WindowId window, int width, int height);

// The whole window is seen again.
void clearShape(Display* display, WindowId window);

// Lets every pointer event pass through the window to whatever lies below it, however the window is
// shaped (an empty input shape). False when the server lacks the SHAPE extension.
bool setEmptyInputShape(Display* display, WindowId window);

}  // namespace platform
