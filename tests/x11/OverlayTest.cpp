// SPDX-License-Identifier: GPL-2.0-or-later
// The region preview on a real X server: placed over a window's region, translucent with and without a
// compositing manager, blinking, never taking the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "grabreel/wizard/RegionPreview.h"
#include "tests/support/XServer.h"
#include "tests/x11/OverlayTestSupport.h"

#include <X11/Xatom.h>

namespace {

using namespace overlaytest;
using platform::Rect;

constexpr unsigned long White = 0xFFFFFF;

// A window manager and a compositing manager on the test's display, as a test asks for them.
class Desktop {
  public:
    Desktop(Display* display, bool windowManager, bool compositor) : display_(display) {
        const std::string name = DisplayString(display);
        if (windowManager) {
            wm_ = std::make_unique<testsupport::WindowManager>(name);  // returns once openbox frames windows
        }
        if (compositor) {
            compositor_ = std::make_unique<testsupport::ChildProcess>(
                "xcompmgr", std::vector<std::string>{}, std::vector<std::string>{"DISPLAY=" + name});
            composited_ = testsupport::waitUntil([&] { return compositing(); });
        }
    }
    ~Desktop() {
        compositor_.reset();
        // The next test may want a plain server again.
        testsupport::waitUntil([&] { return !compositing(); });
    }
    bool composited() const { return composited_; }
    bool managing() const { return wm_ != nullptr; }

  private:
    bool compositing() {
        const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
        return XGetSelectionOwner(display_, selection) != None;
    }

    Display* display_;
    std::unique_ptr<testsupport::WindowManager> wm_;
    std::unique_ptr<testsupport::ChildProcess> compositor_;
    bool composited_ = false;
};

class OverlayTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_) << "no test display";
        StepPos = 1;
        TargetWindow = 0;
        CaptureRect = {0, 0, 320, 200};
    }

    // Window mode at step 2 with the region (10, 20) 300 x 200 of target; the placement itself is
    // UpdateCaptRect's, which each field change already runs.
    void chooseRegion(TCaptureForm& form, Window target) {
        StepPos = 2;
        TargetWindow = target;
        form.RLeft->setValue(10);
        form.RTop->setValue(20);
        form.RWidth->setValue(300);
        form.RHeight->setValue(200);
        form.UpdateCaptRect();
    }

    std::optional<Rect> overlayRect(TOverlayForm& overlay) {
        return mappedRect(display_.get(), overlay.winId());
    }

    DisplayPtr display_ = openTestDisplay();
};

TEST_F(OverlayTest, LiesOverTheRegionOfTheFrameBelowTheMainWindowAboveOthersAndOutOfTheWindowList) {
    Desktop desktop(display_.get(), true, false);
    ASSERT_TRUE(desktop.managing());
    Backdrop target(display_.get(), {100, 50, 700, 450}, White);
    ASSERT_TRUE(waitFor([&] {
        const auto frame = frameRect(display_.get(), target.window());
        return frame && frame->left == 100 && frame->top == 50;
    })) << "the window manager did not put the frame at (100, 50) but at "
        << frameRect(display_.get(), target.window()).value_or(Rect{}).left << ", "
        << frameRect(display_.get(), target.window()).value_or(Rect{}).top;
    // The frame is not the window: the client area starts below the title bar.
    ASSERT_NE(mappedRect(display_.get(), target.window())->top, 50);

    Forms forms;
    ASSERT_TRUE(forms.showMain());
    chooseRegion(*forms.main, target.window());

    const Rect expected{110, 70, 410, 270};
    ASSERT_TRUE(waitFor([&] { return overlayRect(*forms.overlay) == expected; }))
        << "overlay not at (110, 70), 300 x 200";
    // Uppermost over the region where the main window does not cover it; the main window, itself kept
    // on top, stays in front of it where the two overlap.
    const Window wizard = topLevelOf(display_.get(), forms.main->winId());
    const auto stackedAsItShould = [&] {
        return topmostAt(display_.get(), 110, 70) == forms.overlay->winId() &&
               topmostAt(display_.get(), 200, 269) == forms.overlay->winId() &&
               topmostAt(display_.get(), 300, 150) == wizard && topmostAt(display_.get(), 409, 269) == wizard;
    };
    EXPECT_TRUE(waitFor(stackedAsItShould));
    EXPECT_EQ(inputFocus(display_.get()), forms.main->winId()) << "the overlay took the focus";
    // A window that comes up later goes on top of the others; the overlay goes back above it by itself.
    Backdrop cover(display_.get(), {50, 30, 550, 380}, White);
    ASSERT_TRUE(waitFor([&] { return frameRect(display_.get(), cover.window()).has_value(); }));
    EXPECT_TRUE(waitFor(stackedAsItShould));

    // Taskbars and pagers list the managed windows; the overlay is none of them.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display_.get(), DefaultRootWindow(display_.get()),
                                 XInternAtom(display_.get(), "_NET_CLIENT_LIST", False), 0, 1024, False,
                                 XA_WINDOW, &type, &format, &count, &after, &data),
              Success);
    const auto* clients = reinterpret_cast<const Window*>(data);
    EXPECT_EQ(std::count(clients, clients + count, forms.main->winId()), 1);
    EXPECT_EQ(std::count(clients, clients + count, forms.overlay->winId()), 0);
    if (data) XFree(data);
}

// A window manager may put a window it raises right below the main window, and so above the overlay; once
// it announces the new stacking order the overlay goes back between the two. The test stands in for the
// window manager on a plain server.
TEST_F(OverlayTest, GoesBackBelowTheMainWindowWhenTheStackingChanges) {
    Backdrop target(display_.get(), {100, 50, 700, 450}, White);
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    chooseRegion(*forms.main, target.window());
    ASSERT_TRUE(waitFor([&] { return topmostAt(display_.get(), 110, 70) == forms.overlay->winId(); }));

    Backdrop raised(display_.get(), {100, 50, 300, 150}, White);
    XWindowChanges below{};
    below.sibling = forms.main->winId();
    below.stack_mode = Below;
    XConfigureWindow(display_.get(), raised.window(), CWSibling | CWStackMode, &below);
    XSync(display_.get(), False);
    ASSERT_EQ(topmostAt(display_.get(), 110, 70), raised.window());

    Window stacking[] = {target.window(), raised.window(), static_cast<Window>(forms.main->winId())};
    XChangeProperty(display_.get(), DefaultRootWindow(display_.get()),
                    XInternAtom(display_.get(), "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(stacking), 3);
    XFlush(display_.get());
    EXPECT_TRUE(waitFor([&] { return topmostAt(display_.get(), 110, 70) == forms.overlay->winId(); }));
    EXPECT_EQ(topmostAt(display_.get(), 300, 150), forms.main->winId());
    XDeleteProperty(display_.get(), DefaultRootWindow(display_.get()),
                    XInternAtom(display_.get(), "_NET_CLIENT_LIST_STACKING", False));
}

TEST_F(OverlayTest, IsHiddenAwayFromStepTwoAndWithoutAWindowToLieOn) {
    Backdrop target(display_.get(), {100, 50, 700, 450}, White);
    Backdrop closed(display_.get(), {200, 100, 400, 300}, White);
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    closed.destroy();

    struct Case {
        const char* what;
        int32_t step;
        Window window;
    } const cases[] = {
        {"a change at another step (the screen size set for whole-screen capture)", 4, target.window()},
        {"step 2 with no window chosen", 2, 0},
        {"step 2 with a window that has closed", 2, closed.window()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseRegion(*forms.main, target.window());
        ASSERT_TRUE(waitFor([&] { return overlayRect(*forms.overlay).has_value(); }));
        StepPos = c.step;
        TargetWindow = c.window;
        forms.main->UpdateCaptRect();
        EXPECT_FALSE(forms.overlay->isVisible());
        EXPECT_TRUE(waitFor([&] { return !overlayRect(*forms.overlay); }));
    }
}

// Mixed halfway with the white below, in the first or the second blink colour.
struct Mixes {
    Rgb first, second;
};

Mixes overWhite(TColor first, TColor second) {
    return {halfway(rgbOf(first), rgbOf(White)), halfway(rgbOf(second), rgbOf(White))};
}

// The colour shown over the region, away from the caption: 0 unknown, 1 first mix, 2 second mix.
int blinkPhase(Display* display, const Mixes& mixes, Rgb* seen = nullptr) {
    const Rgb mean = screenMean(display, {118, 78, 134, 94});
    if (seen) *seen = mean;
    return near(mean, mixes.first) ? 1 : near(mean, mixes.second) ? 2 : 0;
}

void expectTranslucentAndBlinking(Display* display, const Mixes& mixes) {
    Rgb seen;
    ASSERT_TRUE(waitFor([&] { return blinkPhase(display, mixes) != 0; }))
        << "the region shows " << describe((blinkPhase(display, mixes, &seen), seen)) << ", not "
        << describe(mixes.first) << " or " << describe(mixes.second);

    // It alternates, holding each colour for about a second.
    const int phase = blinkPhase(display, mixes);
    ASSERT_TRUE(waitFor([&] { return blinkPhase(display, mixes) == 3 - phase; }, 4000)) << "no blink";
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return blinkPhase(display, mixes) == phase; }, 4000)) << "no blink back";
    EXPECT_GE(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(500));
}

TEST_F(OverlayTest, WithoutACompositingManagerEveryOtherRowShowsWhatLiesBelow) {
    Desktop desktop(display_.get(), false, false);
    Backdrop target(display_.get(), {100, 50, 700, 450}, White);
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    chooseRegion(*forms.main, target.window());
    expectTranslucentAndBlinking(display_.get(), overWhite(clNavy, clMaroon));

    // Alternate rows: one of the overlay's colours, then white.
    const Rgb corner = screenMean(display_.get(), {110, 70, 111, 71});
    const Rgb below = screenMean(display_.get(), {110, 71, 111, 72});
    EXPECT_FALSE(near(corner, rgbOf(White))) << describe(corner);
    EXPECT_TRUE(near(below, rgbOf(White))) << describe(below);
}

TEST_F(OverlayTest, WithACompositingManagerTheWholeWindowIsHalfTransparent) {
    Desktop desktop(display_.get(), true, true);
    ASSERT_TRUE(desktop.composited()) << "xcompmgr did not start";
    Backdrop target(display_.get(), {100, 50, 700, 450}, White);
    ASSERT_TRUE(waitFor([&] { return frameRect(display_.get(), target.window()).has_value(); }));
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    const auto frame = frameRect(display_.get(), target.window());
    ASSERT_TRUE(frame);
    chooseRegion(*forms.main, target.window());
    ASSERT_TRUE(waitFor([&] { return overlayRect(*forms.overlay).has_value(); }));
    // Sample at the same place relative to the region, wherever the frame went.
    ASSERT_EQ(frame->left, 100);
    ASSERT_EQ(frame->top, 50);
    expectTranslucentAndBlinking(display_.get(), overWhite(clNavy, clMaroon));

    // Blended, not striped: neighbouring rows look alike.
    const Rgb corner = screenMean(display_.get(), {110, 70, 111, 71});
    const Rgb below = screenMean(display_.get(), {110, 71, 111, 72});
    EXPECT_TRUE(near(corner, below, 4)) << describe(corner) << " above " << describe(below);
}

TEST_F(OverlayTest, TickingShowsItInTheFollowColoursAndTheMainWindowKeepsTheFocus) {
    for (const bool withWindowManager : {false, true}) {
        SCOPED_TRACE(withWindowManager ? "with a window manager" : "on a plain server");
        Desktop desktop(display_.get(), withWindowManager, false);
        Backdrop below(display_.get(), {100, 600, 420, 800}, White);
        Forms forms;
        ASSERT_TRUE(forms.showMain());
        forms.overlay->setGeometry(100, 600, 320, 200);

        forms.main->ShowRegCBox->click();
        EXPECT_EQ(forms.overlay->Color(), clLime);
        ASSERT_TRUE(waitFor([&] { return overlayRect(*forms.overlay).has_value(); }));
        // Wait until it is painted, lime or yellow over white.
        EXPECT_TRUE(waitFor([&] {
            const Rgb mean = screenMean(display_.get(), {100, 600, 116, 616});
            return mean.green > 200 && mean.blue < 160;
        }));
        EXPECT_EQ(inputFocus(display_.get()), forms.main->winId());
        EXPECT_TRUE(forms.main->isActiveWindow());

        forms.main->ShowRegCBox->click();
        EXPECT_FALSE(forms.overlay->isVisible());
    }
}

TEST_F(OverlayTest, PointerEventsPlaceItOnlyWhileTheBoxIsTicked) {
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    ASSERT_EQ(ScreenWidth, 1280);
    ASSERT_EQ(ScreenHeight, 1024);
    forms.overlay->setGeometry(100, 600, 100, 100);

    OnMouseMoved(500, 400);
    EXPECT_EQ(forms.overlay->geometry(), QRect(100, 600, 100, 100)) << "moved while the box is cleared";

    forms.main->ShowRegCBox->click();
    OnMouseMoved(500, 400);
    EXPECT_TRUE(waitFor([&] { return overlayRect(*forms.overlay) == Rect{340, 300, 660, 500}; }));
    OnMouseMoved(1275, 1020);
    EXPECT_TRUE(waitFor([&] { return overlayRect(*forms.overlay) == Rect{960, 824, 1280, 1024}; }));
    CaptureRect = {0, 0, 2000, 200};
    OnMouseMoved(1275, 1020);
    EXPECT_TRUE(waitFor([&] {
        return overlayRect(*forms.overlay) == Rect{0, 824, 1280, 1024};
    })) << "a region wider than the screen covers it from the left edge";
}

TEST_F(OverlayTest, MissingWatchExportsAreSkipped) {
    Forms forms;
    ASSERT_TRUE(forms.showMain());
    EXPECT_TRUE(StartRegionTracking());

    // A library without the watch exports stands in for an incomplete watch library.
    platform::SharedLibrary watchLibrary = std::move(HookLibrary);
    HookLibrary = platform::SharedLibrary::load("libm.so.6");
    ASSERT_TRUE(HookLibrary);
    EXPECT_FALSE(StartRegionTracking());
    forms.main->ShowRegCBox->click();
    EXPECT_TRUE(forms.overlay->isVisible()) << "shown even though it cannot follow the pointer";
    forms.main->ShowRegCBox->click();
    EXPECT_FALSE(forms.overlay->isVisible()) << "hidden even without EndMouseHook";
    HookLibrary = std::move(watchLibrary);
    EXPECT_TRUE(forms.boxes.empty());
}

}  // namespace
