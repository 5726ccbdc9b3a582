// SPDX-License-Identifier: GPL-2.0-or-later
// Device pixels and Qt's coordinates at the scale factor the test program runs with (QT_SCALE_FACTOR 1,
// 1.5 or 2), and keeping a window inside the screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdlib>

#include "platform/DevicePixels.h"

namespace {

using platform::Rect;

double runScale() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor ? std::atof(factor) : 1.0;
}

TEST(DevicePixels, ConvertAtTheScreensFactor) {
    const double factor = runScale();
    ASSERT_DOUBLE_EQ(platform::scaleFactor(), factor);

    // A device rectangle shown through Qt's whole coordinates comes back within what the factor allows:
    // exactly at a whole factor for positions it divides, within a pixel otherwise.
    const Rect cases[] = {
        {340, 200, 660, 400}, {0, 0, 1280, 1024}, {41, 61, 844, 886}, {-300, -20, -100, 80}};
    for (const Rect& device : cases) {
        SCOPED_TRACE(std::to_string(device.left) + ", " + std::to_string(device.top));
        const QRect logical = platform::fromDevicePixels(device);
        EXPECT_NEAR(logical.left(), device.left / factor, 0.5);
        EXPECT_NEAR(logical.width(), device.width() / factor, 0.5);
        const Rect back = platform::toDevicePixels(logical);
        const int within =
            factor == std::floor(factor) && device.left % 2 == 0 && device.top % 2 == 0 ? 0 : 1;
        EXPECT_NEAR(back.left, device.left, within);
        EXPECT_NEAR(back.top, device.top, within);
        EXPECT_NEAR(back.width(), device.width(), within);
        EXPECT_NEAR(back.height(), device.height(), within);
    }
    // The screen itself: Qt's size of it is the device size divided by the factor.
    const QSize screen = platform::toDevicePixels(QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_EQ(platform::fromDevicePixels(screen.width(), screen.height()),
              QGuiApplication::primaryScreen()->geometry().size());
    // Nothing visible shrinks to nothing.
    EXPECT_EQ(platform::fromDevicePixels(1, 1), QSize(1, 1));
}

TEST(KeepInside, MovesAWindowOnlyAsFarAsItMust) {
    const Rect screen{0, 0, 640, 512};
    struct Case {
        platform::Point designed;
        int width, height;
        platform::Point expected;
    } const cases[] = {
        {{271, 105}, 298, 392, {271, 105}},  // fits where designed
        {{271, 105}, 400, 392, {240, 105}},  // too far right
        {{271, 200}, 298, 392, {271, 120}},  // too far down
        {{271, 105}, 700, 600, {0, 0}},      // larger than the screen: from its top-left corner
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::keepInside(c.designed, c.width, c.height, screen), c.expected)
            << c.width << " x " << c.height;
    EXPECT_EQ(platform::keepInside({271, 105}, 298, 392, {100, 50, 500, 600}), (platform::Point{202, 105}));
}

}  // namespace
