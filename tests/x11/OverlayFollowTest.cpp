// SPDX-License-Identifier: GPL-2.0-or-later
// The follow-mouse preview driven by the real pointer watch of libhookling.so: pointer motion injected
// with XTest from another connection moves the overlay, centred on the pointer and kept on the screen.
#include <gtest/gtest.h>

#include "tests/x11/OverlayTestSupport.h"

#include <X11/extensions/XTest.h>

namespace {

using namespace overlaytest;
using platform::Rect;

TEST(OverlayFollowsPointer, MovesCentredAndClamped) {
    const DisplayPtr display = openTestDisplay();
    ASSERT_TRUE(display);
    Forms forms;
    ASSERT_TRUE(forms.showFollowPreview());

    struct Case {
        int x, y;
        Rect expected;
    } const cases[] = {
        {500, 400, {340, 300, 660, 500}},
        {10, 10, {0, 0, 320, 200}},
        {1275, 1020, {960, 824, 1280, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pointer at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        XTestFakeMotionEvent(display.get(), -1, c.x, c.y, CurrentTime);
        XFlush(display.get());
        ASSERT_TRUE(waitFor([&] { return mappedRect(display.get(), forms.overlay->winId()) == c.expected; }));
    }

    // Cleared: the watch ends and the overlay goes.
    forms.main->ShowRegCBox->click();
    EXPECT_FALSE(forms.overlay->isVisible());
}

}  // namespace
