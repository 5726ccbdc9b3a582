// SPDX-License-Identifier: GPL-2.0-or-later
// Where the region preview goes: the follow-mouse placement, the fit of oversized regions, the blink.
#include <gtest/gtest.h>

#include "grabreel/wizard/OverlayWindowUnit.h"
#include "grabreel/wizard/RegionPreview.h"

namespace {

using platform::Rect;

// Gives plain numbers to followMousePlacement, fitOversizedToScreen and nextBlinkColor and
// compares what they return; the screen size is passed in as well. A FollowCase holds only the
// expected left and top, and the test adds the size to get the other edges, so following the mouse
// may move a region but never resize it.
struct FollowCase {
    const char* what;
    int32_t x, y, width, height;
    int32_t left, top;  // expected
};

TEST(FollowMousePlacement, CentresOnThePointerAndClampsRightBottomFirstThenLeftTop) {
    constexpr int32_t screenWidth = 1024, screenHeight = 768;
    // At 500,400 a 320 x 200 region starts at 500 - 160 = 340 and 400 - 100 = 300. At 1000,760 the
    // right edge would be 1160, so left becomes 1024 - 320 = 704. A width of 2000 there is first
    // pulled to -976 and then to 0: clamping left last keeps the region's left edge on the screen.
    const FollowCase cases[] = {
        {"near the top-left corner", 10, 10, 320, 200, 0, 0},
        {"in the middle", 500, 400, 320, 200, 340, 300},
        {"near the bottom-right corner", 1000, 760, 320, 200, 704, 568},
        {"odd sizes: halves rounded toward zero", 500, 400, 321, 201, 340, 300},
        {"one pixel short of the right edge", 863, 400, 320, 200, 703, 300},
        {"one pixel past the right edge", 865, 400, 320, 200, 704, 300},
        {"wider than the screen, pointer left", 10, 400, 2000, 200, 0, 300},
        {"wider than the screen, pointer right", 1000, 400, 2000, 200, 0, 300},
        {"taller than the screen", 500, 700, 320, 1000, 340, 0},
        {"pointer beyond the screen (a further monitor)", 3000, 2000, 320, 200, 704, 568},
        {"pointer at negative coordinates", -500, -300, 320, 200, 0, 0},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Rect placed = followMousePlacement(c.x, c.y, c.width, c.height, screenWidth, screenHeight);
        EXPECT_EQ(placed, (Rect{c.left, c.top, c.left + c.width, c.top + c.height}));
    }
}

TEST(FitOversizedToScreen, CutsOnlySidesLongerThanTheScreen) {
    struct Case {
        const char* what;
        Rect bounds, expected;
    } const cases[] = {
        {"fits: unchanged", {110, 70, 410, 270}, {110, 70, 410, 270}},
        {"fits but partly off the screen: unchanged", {-100, 900, 200, 1200}, {-100, 900, 200, 1200}},
        {"wider than the screen from a negative left", {-100, 70, 1900, 270}, {0, 70, 1280, 270}},
        {"taller than the screen", {110, 10, 410, 3010}, {110, 10, 410, 1024}},
        {"largest field values", {0, 0, 65535, 65536}, {0, 0, 1280, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitOversizedToScreen(c.bounds, 1280, 1024), c.expected);
    }
}

TEST(Blink, FirstTurnsIntoSecondAndAnyOtherColourIntoFirst) {
    // The colour shown now comes first, then the pair it alternates between.
    EXPECT_EQ(nextBlinkColor(clNavy, clNavy, clMaroon), clMaroon);
    EXPECT_EQ(nextBlinkColor(clMaroon, clNavy, clMaroon), clNavy);
    // After the follow-mouse preview switched the pair, a navy window turns lime.
    EXPECT_EQ(nextBlinkColor(clNavy, clLime, clYellow), clLime);
}

}  // namespace
