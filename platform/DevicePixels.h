// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Device pixels and the toolkit's coordinates. X11 counts device pixels: screen copies, the window
// list and its rectangles, the pointer watch, window shapes. Qt lays windows out in its own
// coordinates, the device pixels divided by the screen's scale factor (QT_SCALE_FACTOR, or the
// display's DPI with Qt's automatic scaling). Every conversion between the two goes through here.
//
// Qt's coordinates are whole numbers: at a factor other than 1 a device position or size that no
// whole coordinate maps to lands on the nearest one that does (within a pixel).

#include <QRect>
#include <QSize>

#include "platform/Geometry.h"

class QScreen;

namespace platform {

// The scale factor of the screen (the primary screen when null); 1 without one.
double scaleFactor(const QScreen* screen = nullptr);

QRect fromDevicePixels(const Rect& rect, const QScreen* screen = nullptr);
Rect toDevicePixels(const QRect& rect, const QScreen* screen = nullptr);

// Sizes alone; a size of at least one device pixel stays at least one unit.
QSize fromDevicePixels(int32_t width, int32_t height, const QScreen* screen = nullptr);
QSize toDevicePixels(const QSize& size, const QScreen* screen = nullptr);

}  // namespace platform
