// SPDX-License-Identifier: GPL-2.0-or-later
// The real grabreel with the real libhookling.so, driven from outside through each path of the wizard,
// checking the main window's client height at every step. No window manager runs, so no focus handling
// or frame stands between the injected input and the program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/e2e/WizardDriver.h"
#include "tests/support/XServer.h"

namespace {

// Client heights and button tops by wizard position, as the form's controls give them.
constexpr int ClientHeight[7] = {0, 289, 360, 289, 216, 224, 280};
constexpr int ButtonTop[7] = {0, 256, 327, 256, 183, 191, 247};

// Points of the first step, in client coordinates (the step box sits at 8, 8).
constexpr int SpecRBtnX = 8 + 8 + 6, SpecRBtnY = 8 + 32 + 8;
constexpr int RectRgnRBtnX = 8 + 8 + 6, RectRgnRBtnY = 8 + 48 + 8;
constexpr int FPSComboX = 8 + 200 + 30, FPSComboY = 8 + 96 + 10;
constexpr int NextBtnX = 208 + 37;

class WizardPaths : public testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<testsupport::ChildProcess>(std::string(VISTREL_BIN_DIR) + "/grabreel",
                                                              std::vector<std::string>{});
        ASSERT_TRUE(driver.findMainWindow(program->pid())) << "grabreel's window did not appear";
        ASSERT_TRUE(driver.waitForClientHeight(ClientHeight[1]));
    }
    void TearDown() override {
        EXPECT_TRUE(program->running()) << "grabreel ended on its own";
        program.reset();
    }

    // Clicks a radio button of the first step and waits until the box shows the new choice.
    bool choose(int x, int y) {
        driver.movePointerAway();
        const unsigned long long before = firstBox();
        driver.click(x, y);
        driver.movePointerAway();
        return testsupport::waitUntil([&] { return firstBox() != before; });
    }
    unsigned long long firstBox() { return driver.pixelHash(8, 8, 273, 130); }

    void next(int from) { driver.click(NextBtnX, ButtonTop[from] + 12); }

    // Presses Next at position from and expects the window laid out for position to.
    void nextLeadsTo(int from, int to) {
        SCOPED_TRACE(testing::Message() << "Next from " << from << " to " << to);
        next(from);
        EXPECT_TRUE(driver.waitForClientHeight(ClientHeight[to])) << "client height " << driver.clientHeight();
    }

    wizarde2e::Driver driver;
    std::unique_ptr<testsupport::ChildProcess> program;
};

// The output-file and compressor steps (positions 4 to 6) open Next only once a file and a compressor are
// chosen; each path below ends where the output-file step begins.

TEST_F(WizardPaths, EntireScreenGoesStraightToTheOutputFile) {
    ASSERT_TRUE(driver.pickFromDropDown(FPSComboX, FPSComboY, "3"));
    nextLeadsTo(1, 4);
}

TEST_F(WizardPaths, AWindowGoesThroughTheWindowBox) {
    ASSERT_TRUE(choose(SpecRBtnX, SpecRBtnY));
    ASSERT_TRUE(driver.pickFromDropDown(FPSComboX, FPSComboY, "1"));
    nextLeadsTo(1, 2);
    nextLeadsTo(2, 4);
}

TEST_F(WizardPaths, FollowingTheMouseGoesThroughTheSizeBox) {
    ASSERT_TRUE(choose(RectRgnRBtnX, RectRgnRBtnY));
    ASSERT_TRUE(driver.pickFromDropDown(FPSComboX, FPSComboY, "2"));
    // The size box has the first box's height: the window keeps its height, the box's content changes.
    const unsigned long long shown = firstBox();
    next(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstBox() != shown; }));
    EXPECT_EQ(driver.clientHeight(), ClientHeight[3]);
    nextLeadsTo(3, 4);
}

TEST_F(WizardPaths, NextWaitsForAFrameRate) {
    // Next is disabled until a rate is chosen: pressing it changes nothing, and the rate then opens it.
    next(1);
    ASSERT_TRUE(choose(SpecRBtnX, SpecRBtnY));  // handled after the press on Next, in order
    ASSERT_TRUE(driver.pickFromDropDown(FPSComboX, FPSComboY, "2"));
    EXPECT_EQ(driver.clientHeight(), ClientHeight[1]);
    nextLeadsTo(1, 2);
}

}  // namespace
