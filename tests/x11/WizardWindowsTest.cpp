// SPDX-License-Identifier: GPL-2.0-or-later
// The window list and the region fields against real X11 windows made here with Xlib, on the test's own
// Xvfb server; built twice, without a window manager and under openbox (WIZARD_TEST_UNDER_OPENBOX).
#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/CaptureTarget.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "platform/PlatformLoader.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/QtEvents.h"
#include "tests/support/XServer.h"
#include "tests/x11/WizardDesktop.h"

namespace {

using wizardtest::Window;

#ifdef WIZARD_TEST_UNDER_OPENBOX
constexpr bool UnderWindowManager = true;
// GoogleTest calls SetUp once before the first test and TearDown once after the last, so one
// window manager serves the whole run. Resetting the pointer in TearDown stops it there and not
// when the environment object is deleted.
class OpenboxEnvironment : public testing::Environment {
  public:
    void SetUp() override { wm_ = std::make_unique<testsupport::WindowManager>(std::getenv("DISPLAY")); }
    void TearDown() override { wm_.reset(); }

  private:
    std::unique_ptr<testsupport::WindowManager> wm_;
};
// The initialiser runs before main, so the environment is known by the time the tests start.
// GoogleTest owns the object from here on; deleting it through this pointer would free it twice.
const auto* const openbox = testing::AddGlobalTestEnvironment(new OpenboxEnvironment);
#else
constexpr bool UnderWindowManager = false;
#endif

// Adds a desktop of foreign windows to the program's own form and overlay. The helpers work the
// form as a user would: set a control, then call its handler directly.
class WindowChoice : public testsupport::ProgramWindowsTest {
  protected:
    void SetUp() override {
        ProgramWindowsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so it has to be asked
        // for here before form and overlay are used.
        if (HasFatalFailure()) return;
        // The overlay is a second window of the program for the list to leave out. At (600, 600)
        // it stays clear of the largest test window, which covers (100, 120) to (500, 420).
        overlay->setGeometry(600, 600, 200, 100);
        overlay->show();
        // Showing a window takes effect later. Without this wait the program's windows could be
        // missing from the list just because they were not mapped yet.
        ASSERT_TRUE(testsupport::pumpUntil([&] {
            return platform::windowList().visible(form->winId()) &&
                   platform::windowList().visible(overlay->winId());
        })) << "the program's windows are not shown";
    }

    // The list's items for the given windows, in list order; windows not listed are left out.
    std::vector<std::pair<Window, std::string>> listed(const std::vector<Window>& among) const {
        // WindowHandles and the combo's items run in parallel: the handle at i belongs to the text
        // at i. Filtering by handle keeps any other window on the server out of the comparison.
        std::vector<std::pair<Window, std::string>> items;
        for (size_t i = 0; i < WindowHandles.size(); ++i)
            if (std::ranges::find(among, WindowHandles[i]) != among.end())
                items.emplace_back(WindowHandles[i],
                                   form->WindCombo->itemText(static_cast<int>(i)).toStdString());
        return items;
    }

    // Needs a list built since the window was shown. A window that is not listed ends this helper
    // only; the calling test goes on with the old selection.
    void choose(Window w) {
        const auto at = std::ranges::find(WindowHandles, w);
        ASSERT_NE(at, WindowHandles.end()) << "window not listed";
        form->WindCombo->setCurrentIndex(static_cast<int>(at - WindowHandles.begin()));
        form->WindComboChange();
    }
    // The tests use index 1 for the full frame and index 2 for "Custom", which opens the fields
    // for editing.
    void chooseKind(int index) {
        form->ClientFullRGroup->setItemIndex(index);
        form->ClientFullRGroupClick();
    }
    Rect region() const {
        return {form->RLeft->value(), form->RTop->value(), form->RWidth->value(), form->RHeight->value()};
    }

    wizardtest::Desktop desktop{UnderWindowManager};
};

TEST_F(WindowChoice, ListsVisibleWindowsTopFirstByTitleOrClassNeverTheProgramsOwn) {
    const Window alpha = desktop.create(40, 40, 200, 100);
    desktop.setNetName(alpha, "Alpha");
    const Window classOnly = desktop.create(80, 80, 200, 100);
    desktop.setClass(classOnly, "vistrel-test", "TestClass");
    // 150 characters, every third of them two bytes long: the 109th is one of those.
    std::string unit = "\xC3\xA4\xE2\x82\xACx";  // a-umlaut, euro sign, x
    // Fifty units of three characters and six bytes make 150 characters in 300 bytes, well past
    // the length the list shows.
    std::string longTitle;
    for (int i = 0; i < 50; ++i) longTitle += unit;
    const Window longOne = desktop.create(120, 120, 200, 100);
    desktop.setNetName(longOne, longTitle);
    const Window latin1 = desktop.create(160, 160, 200, 100);
    // Latin-1 holds each accented letter in one byte, E9 and E8. The list must give them as the
    // UTF-8 pairs C3 A9 and C3 A8.
    desktop.setLatin1Name(latin1, "Caf\xE9 cr\xE8me");
    const Window nameless = desktop.create(200, 200, 200, 100);
    const Window hidden = desktop.create(240, 240, 200, 100);
    desktop.setNetName(hidden, "Hidden");
    // The hidden window is among those looked for, so it would turn up in the result and fail the
    // comparison if the list took unmapped windows.
    const std::vector<Window> mine{alpha, classOnly, longOne, latin1, nameless, hidden};
    for (Window w : mine) {
        if (w != hidden) {
            ASSERT_TRUE(desktop.show(w));
        }
    }
    // The last window raised ends on top, so alpha comes first in the list and nameless last. That
    // is the reverse of the order in which they were mapped, so an unsorted or mapping-order list
    // would not match.
    for (Window w : {nameless, latin1, longOne, classOnly, alpha}) desktop.raise(w);

    // 36 whole units are 108 characters; the first character of the next unit makes 109, in 218
    // bytes. The last character must keep both of its bytes.
    std::string expectedLong;
    for (int i = 0; i < 36; ++i) expectedLong += unit;
    expectedLong += "\xC3\xA4";
    const std::vector<std::pair<Window, std::string>> expected{{alpha, "Alpha"},
                                                               {classOnly, "[TestClass]"},
                                                               {longOne, expectedLong},
                                                               {latin1, "Caf\xC3\xA9 cr\xC3\xA8me"},
                                                               {nameless, "[]"}};
    // The window manager restacks on its own time; the list must come to show the order.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // The list is a snapshot, so each poll has to rebuild it to see a later restacking.
        form->RefreshListMIClick();
        return listed(mine) == expected;
    })) << "list order or texts differ";
    EXPECT_EQ(form->WindCombo->currentIndex(), -1);
    EXPECT_EQ(WindowHandles.size(), static_cast<size_t>(form->WindCombo->count()));
    for (WId own : {form->winId(), overlay->winId()})
        EXPECT_EQ(std::ranges::count(WindowHandles, static_cast<platform::WindowId>(own)), 0);
}

TEST_F(WindowChoice, OnlyWindowsReachingIntoTheScreenAreListed) {
    if (UnderWindowManager) GTEST_SKIP() << "a window manager keeps windows on the screen";
    // The edges are not treated alike. A window starting exactly at ScreenWidth or ScreenHeight is
    // expected in the list, while one whose far side ends at 0 (-50 + 50) is not. At -49 a single
    // column, -49 + 50 = 1, is enough.
    const Window atRightEdge = desktop.create(ScreenWidth, 100, 50, 50);
    const Window atBottomEdge = desktop.create(100, ScreenHeight, 50, 50);
    const Window endsAtLeftEdge = desktop.create(-50, 100, 50, 50);
    const Window endsAtTopEdge = desktop.create(100, -50, 50, 50);
    const Window oneInside = desktop.create(-49, 100, 50, 50);
    const std::vector<Window> all{atRightEdge, atBottomEdge, endsAtLeftEdge, endsAtTopEdge, oneInside};
    for (Window w : all) ASSERT_TRUE(desktop.show(w));
    form->RefreshListMIClick();
    std::vector<Window> shown;
    for (const auto& item : listed(all)) shown.push_back(item.first);
    // Only membership matters here, so both sides are sorted by id and the stacking order drops
    // out.
    std::ranges::sort(shown);
    std::vector<Window> expected{atRightEdge, atBottomEdge, oneInside};
    std::ranges::sort(expected);
    EXPECT_EQ(shown, expected);
}

TEST_F(WindowChoice, ClientAreaAndFullFrameMeasureFromTheOuterFrame) {
    // Without a window manager the X border is the only frame a window has.
    const int border = UnderWindowManager ? 0 : 8;
    // X counts the border outside the width and height. With a border of 8 the client area starts
    // at (8, 8) inside the outer frame and is still 400 by 300.
    const Window target = desktop.create(100, 120, 400, 300, border);
    desktop.setNetName(target, "Target");
    ASSERT_TRUE(desktop.show(target));
    // This window lies wholly within the target's area and is raised over it, so only the choice
    // can bring the target to the top later.
    const Window above = desktop.create(150, 150, 300, 200);
    desktop.setNetName(above, "Above");
    ASSERT_TRUE(desktop.show(above));
    desktop.raise(above);
    // openbox hands the focus to a window it maps a moment later; let that settle before the focus is
    // compared, or the late change would look like the choice's doing.
    if (UnderWindowManager) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.activeWindow() == above; }));
    }
    long left = border, right = border, top = border, bottom = border;
    if (UnderWindowManager) {
        const auto extents = desktop.frameExtents(target);
        ASSERT_TRUE(extents);
        // The announced order is left, right, top, bottom; reading it as a clockwise order would
        // swap sides.
        std::tie(left, right, top, bottom) =
            std::tuple((*extents)[0], (*extents)[1], (*extents)[2], (*extents)[3]);
        ASSERT_GT(left + top, 0) << "openbox should frame the window";
    }
    form->RefreshListMIClick();

    choose(target);
    EXPECT_EQ(TargetWindow, target);
    EXPECT_EQ(region(), (Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), 400, 300}));
    // Choosing raises the window, through the window manager when there is one, and leaves the focus
    // where it was.
    const Window activeBefore = desktop.activeWindow();
    EXPECT_TRUE(testsupport::waitUntil([&] { return desktop.stackedAbove(target, above); }));
    if (UnderWindowManager) {
        EXPECT_EQ(desktop.activeWindow(), activeBefore);
        EXPECT_NE(desktop.activeWindow(), target);
    }

    // The full frame starts at its own corner and adds both sides: with a border of 8 it is 400 +
    // 8 + 8 = 416 wide and 300 + 8 + 8 = 316 high.
    chooseKind(1);
    EXPECT_EQ(region(), (Rect{0, 0, static_cast<int32_t>(400 + left + right),
                              static_cast<int32_t>(300 + top + bottom)}));
    EXPECT_FALSE(form->RLeft->isEnabled());
}

TEST_F(WindowChoice, CustomKeepsTheValuesAndARebuildClearsTheSelection) {
    const Window target = desktop.create(100, 120, 400, 300);
    desktop.setNetName(target, "Target");
    ASSERT_TRUE(desktop.show(target));
    form->RefreshListMIClick();
    choose(target);
    const Rect client = region();

    // Switching to "Custom" only opens the fields; the client area's values stay as the starting
    // point for editing.
    chooseKind(2);
    EXPECT_EQ(region(), client);
    for (TCSpinEdit* field : {form->RLeft, form->RTop, form->RWidth, form->RHeight})
        EXPECT_TRUE(field->isEnabled());
    // Choosing the window again while "Custom" is set starts from the whole frame and keeps the fields open.
    choose(target);
    const Rect frame = platform::windowList().outerRect(target).value_or(Rect{});
    EXPECT_EQ(region(), (Rect{0, 0, frame.width(), frame.height()}));
    EXPECT_TRUE(form->RLeft->isEnabled());

    // A rebuild drops the selection but leaves TargetWindow alone. The next change of kind finds
    // nothing selected and sets it to 0, without closing the fields or touching their values,
    // although kind 1 closes them for a selected window.
    form->RefreshListMIClick();
    EXPECT_EQ(form->WindCombo->currentIndex(), -1);
    EXPECT_EQ(TargetWindow, target) << "a rebuild keeps the chosen window";
    chooseKind(1);
    EXPECT_EQ(TargetWindow, 0u);
    EXPECT_TRUE(form->RLeft->isEnabled()) << "no window selected: nothing else changes";
    EXPECT_EQ(region(), (Rect{0, 0, frame.width(), frame.height()}));
}

TEST_F(WindowChoice, AWindowClosedSinceTheListWasBuiltGivesZeros) {
    const Window gone = desktop.create(100, 120, 400, 300);
    desktop.setNetName(gone, "Gone soon");
    ASSERT_TRUE(desktop.show(gone));
    form->RefreshListMIClick();
    // The index is taken while the window still exists. The list is not rebuilt afterwards, so the
    // entry goes on naming a window that is gone.
    const auto at = std::ranges::find(WindowHandles, gone);
    ASSERT_NE(at, WindowHandles.end());
    const int index = static_cast<int>(at - WindowHandles.begin());
    // Non-zero values, so that the zeros expected below must have been written by the handler.
    form->RWidth->setValue(77);
    form->RLeft->setValue(5);
    desktop.destroy(gone);

    form->WindCombo->setCurrentIndex(index);
    form->WindComboChange();
    EXPECT_EQ(TargetWindow, gone);
    EXPECT_EQ(region(), (Rect{0, 0, 0, 0}));
    // Set again for the same reason: the change of kind has to write the zeros anew.
    form->RWidth->setValue(77);
    chooseKind(1);
    EXPECT_EQ(region(), (Rect{0, 0, 0, 0}));
}

}  // namespace
