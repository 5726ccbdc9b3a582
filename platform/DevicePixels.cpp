// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/DevicePixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Converts rectangles and sizes between device pixels and Qt's coordinates, rounding to the
// nearest whole number. Positions are scaled by their distance from the screen's top-left corner,
// which is the same in both systems, while lengths are scaled alone. A null screen stands for the
// primary one; without an application object or a screen the factor is 1 and the origin (0, 0).
const QScreen* orPrimary(const QScreen* screen) {
    return screen ? screen : (qGuiApp ? QGuiApplication::primaryScreen() : nullptr);
}

// Qt keeps a screen's top-left corner where the device has it and scales from there.
QPoint originOf(const QScreen* screen) {
    return screen ? screen->geometry().topLeft() : QPoint();
}

int32_t scaled(int32_t value, double factor) {
    return static_cast<int32_t>(std::lround(value * factor));
}

// One device pixel at factor 3 would round to 0, so a positive length is held at 1 or more.
int32_t scaledLength(int32_t length, double factor) {
    const int32_t result = scaled(length, factor);
    return length > 0 ? std::max(result, 1) : result;
}

}  // namespace

double scaleFactor(const QScreen* screen) {
    screen = orPrimary(screen);
    const double factor = screen ? screen->devicePixelRatio() : 1.0;
    // Callers divide by this, so it must stay above zero.
    return factor > 0 ? factor : 1.0;
}

QRect fromDevicePixels(const Rect& rect, const QScreen* screen) {
    screen = orPrimary(screen);
    const double factor = scaleFactor(screen);
    const QPoint origin = originOf(screen);
    // On a screen at x 1920 with factor 2, left 2120 becomes 1920 + 200 / 2 = 2020.
    return {origin.x() + scaled(rect.left - origin.x(), 1.0 / factor),
            origin.y() + scaled(rect.top - origin.y(), 1.0 / factor),
            scaledLength(rect.width(), 1.0 / factor), scaledLength(rect.height(), 1.0 / factor)};
}

Rect toDevicePixels(const QRect& rect, const QScreen* screen) {
    screen = orPrimary(screen);
    const double factor = scaleFactor(screen);
    const QPoint origin = originOf(screen);
    const int32_t left = origin.x() + scaled(rect.left() - origin.x(), factor);
    const int32_t top = origin.y() + scaled(rect.top() - origin.y(), factor);
    // Right and bottom come from the scaled length, so the size doesn't vary with the position: at
    // factor 1.5 and origin 0, left 1 and width 3 give left 2, right 7.
    return {left, top, left + scaledLength(rect.width(), factor), top + scaledLength(rect.height(), factor)};
}

QSize fromDevicePixels(int32_t width, int32_t height, const QScreen* screen) {
    const double factor = scaleFactor(orPrimary(screen));
    return {scaledLength(width, 1.0 / factor), scaledLength(height, 1.0 / factor)};
}

QSize toDevicePixels(const QSize& size, const QScreen* screen) {
    const double factor = scaleFactor(orPrimary(screen));
    return {scaledLength(size.width(), factor), scaledLength(size.height(), factor)};
}

}  // namespace platform
