// SPDX-License-Identifier: GPL-2.0-or-later
// Without a reachable X server the loader gives the null platform, which says why and answers every
// question safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/NullPlatform.h"
#include "platform/PlatformLoader.h"

namespace {

// Points DISPLAY at no usable server, loads the platform and checks that the result is still an
// object to call, with a reason text and empty answers. NullPlatformLoad sets DISPLAY before each
// test body, because the body does the loading, and both of its tests run once for each
// Unreachable value. The last test needs no DISPLAY, as it constructs NullOverlayTranslucency
// directly.
struct Unreachable {
    const char* display;  // null: unset
    std::string reason;
};

class NullPlatformLoad : public testing::TestWithParam<Unreachable> {
  protected:
    void SetUp() override {
        // The last argument of setenv replaces a DISPLAY that is already set; without it the test
        // would try the display it inherited.
        if (GetParam().display)
            setenv("DISPLAY", GetParam().display, 1);
        else
            unsetenv("DISPLAY");
    }
    // currentPlatform keeps its platform between calls, so without this the next case would read
    // the reason left by the one before.
    void TearDown() override { platform::unloadPlatform(); }
};

TEST_P(NullPlatformLoad, CarriesTheReasonAndAnswersEmptily) {
    const std::unique_ptr<platform::Platform> loaded = platform::loadPlatform();
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->available());
    EXPECT_EQ(loaded->unavailableReason(), GetParam().reason);

    platform::WindowList& windows = loaded->windows();
    EXPECT_TRUE(windows.topLevelWindows().empty());
    const platform::WindowId someWindow = 0x400001;
    EXPECT_EQ(windows.title(someWindow), "");
    EXPECT_EQ(windows.className(someWindow), "");
    EXPECT_EQ(windows.outerRect(someWindow), std::nullopt);
    EXPECT_EQ(windows.clientRect(someWindow), std::nullopt);
    const std::unique_ptr<platform::OuterRectTracker> tracker = windows.trackOuterRect(someWindow);
    // The tracker itself must exist even for a window that cannot be found; it is current() that
    // has no value. createBitmap below differs and returns null.
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->current(), std::nullopt);
    EXPECT_FALSE(windows.visible(someWindow));
    EXPECT_FALSE(windows.visibleWithFrame(someWindow));
    // There is no result to compare, so the check is that the call returns.
    windows.raise(someWindow);

    platform::ScreenCapture& screen = loaded->screen();
    EXPECT_EQ(screen.displaySize(), platform::Size{});
    EXPECT_EQ(screen.createBitmap(320, 200), nullptr);
    EXPECT_EQ(screen.createBitmap(0, 0, platform::CaptureBitmap::Transfer::PlainOnly), nullptr);
    EXPECT_EQ(screen.pointerPosition(), std::nullopt);
    EXPECT_FALSE(screen.cursorImage().has_value());
}

// The program's own platform is the loader's, held until unloaded, and loaded afresh after.
TEST_P(NullPlatformLoad, TheProgramsPlatformIsLoadedOnFirstUse) {
    platform::Platform& first = platform::currentPlatform();
    EXPECT_EQ(first.unavailableReason(), GetParam().reason);
    // Comparing addresses shows that the second call gives the same object and does not load
    // another.
    EXPECT_EQ(&platform::currentPlatform(), &first);
    EXPECT_EQ(platform::screenCapture().displaySize(), platform::Size{});
    EXPECT_TRUE(platform::windowList().topLevelWindows().empty());
    // The reference first must not be used after this, as its platform is held only until the
    // unload.
    platform::unloadPlatform();
    EXPECT_EQ(platform::currentPlatform().unavailableReason(), GetParam().reason);
}

// The texts the user reads after "could not reach one: ".
INSTANTIATE_TEST_SUITE_P(Displays, NullPlatformLoad,
                         testing::Values(Unreachable{nullptr, "DISPLAY is not set"},
                                         Unreachable{"", "DISPLAY is not set"},
                                         Unreachable{":4093", "cannot open display \":4093\""}));

TEST(NullOverlayTranslucency, DoesNothingAndSaysSo) {
    platform::NullOverlayTranslucency translucency;
    const platform::WindowId window = 0x400001;
    EXPECT_FALSE(translucency.compositingManagerRunning());
    EXPECT_FALSE(translucency.setAlternateRowShape(window, 320, 200));
    EXPECT_FALSE(translucency.setEmptyInputShape(window));
    translucency.clearShape(window);
    translucency.placeWindow(window, {0, 0, 10, 10});
    translucency.stackDirectlyBelow(window, window + 1);
    bool called = false;
    translucency.watchStackingChanges([&] { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
