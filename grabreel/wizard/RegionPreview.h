// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The region preview: the overlay over the chosen window's region (window mode, UpdateCaptRect) or
// centred on the pointer (follow-mouse mode, ShowRegCBoxClick with the watch library's pointer watch).

#include <cstdint>

#include "platform/Geometry.h"

// Where the follow-mouse preview of a width x height area goes for the pointer at (x, y): centred on
// the pointer (halves rounded toward zero), pushed back from the right and bottom edges of the screen,
// then from the left and top edges, so an area larger than the screen starts at 0 and runs past the
// far edge.
platform::Rect followMousePlacement(int32_t x, int32_t y, int32_t width, int32_t height, int32_t screenWidth,
                                    int32_t screenHeight);

// Starts the pointer watch with OnMouseMoved. False when the watch library lacks StartMoveHook.
bool StartRegionTracking();

// The pointer watch's callback: screen position of a pointer event.
extern "C" void OnMouseMoved(int32_t x, int32_t y);
