// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The grabber's arithmetic: where the follow-mouse rectangle goes, where the cursor is drawn, and the
// sizes of a frame's description and rows.

#include <cstdint>
#include <optional>
#include <string>

#include "avifile/AVIFile.h"
#include "grabreel/recorder/CaptureMode.h"
#include "platform/Geometry.h"

// The width x height rectangle centred on the pointer (halves truncated toward zero, so an odd size
// reaches one pixel further right and down), then moved inside the screen: left, top, right, bottom,
// in that order. A rectangle larger than the screen ends flush with its right or bottom edge.
platform::Rect followMouseRect(platform::Point pointer, int32_t width, int32_t height, int32_t screenWidth,
                               int32_t screenHeight);

// Where the cursor image's top-left pixel goes in the frame whose top-left pixel is at origin on the
// screen.
platform::Point cursorDrawPosition(platform::Point cursorOnScreen, platform::Point hotspot,
                                   platform::Point origin);

// The screen position of the frame's top-left pixel, for the cursor: (0, 0) for the entire screen; the
// window's outer top-left corner plus the capture area's for a window (nothing when the window's
// rectangle could not be read); the follow-mouse rectangle's corner in that mode.
std::optional<platform::Point> cursorOrigin(CaptureMode mode,
                                            const std::optional<platform::Rect>& windowOuter,
                                            const platform::Rect& captureRect, platform::Point followCorner);

// Bits per pixel rounded to a depth that device-independent rows use: 1, 4, 8, 16, 24 or 32.
uint16_t roundedDepth(uint16_t planes, uint16_t bitsPerPixel);

// Colour-table entries for a rounded depth: 2 to the depth below 24 bits, else none.
uint32_t colourTableEntries(uint16_t depth);

// Row size (dibRowSize) x height, or nothing when the frame is too large for the header's 32-bit field.
std::optional<uint32_t> dibImageSize(uint16_t depth, int32_t width, int32_t height);

// The capture area cut to what the screen can give: never wider or taller than the screen, since all
// beyond it is black; its left and top corner stay where they are.
platform::Rect screenBoundedCaptureRect(const platform::Rect& requested, int32_t screenWidth,
                                        int32_t screenHeight);

// Whether any pixel of area lies on a screen of this size.
bool overlapsScreen(const platform::Rect& area, platform::Size screen);

// Whether a frame of this size can be recorded: its image, at the widest pixel storage (32 bits), must
// fit the header's 32-bit size field. Checked before any memory is taken for it.
bool frameSizeRecordable(int32_t width, int32_t height);

// What the user is told when the capture area cannot be recorded.
std::string captureAreaTooLargeMessage(int32_t width, int32_t height);
