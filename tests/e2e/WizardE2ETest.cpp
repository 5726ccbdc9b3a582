// SPDX-License-Identifier: GPL-2.0-or-later
// The real grabreel with the real libhookling.so, driven from outside through each path of the wizard,
// checking the main window's client height at every step. No window manager runs, so no focus handling
// or frame stands between the injected input and the program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/e2e/ProgramDriver.h"
#include "tests/support/XServer.h"

namespace {

namespace wizard = e2e::wizard;

// The step box shown at each wizard position (the size box has the first step's height).
const std::string PositionBox[7] = {"",
                                    wizard::kStep1,
                                    wizard::kWindowBox,
                                    wizard::kStep1,
                                    wizard::kOutputFile,
                                    wizard::kCompressor,
                                    wizard::kEnding};

int ClientHeight(int position) {
    return wizard::stepHeight(PositionBox[position]);
}

class WizardPaths : public testing::Test {
  protected:
    void SetUp() override {
        program = std::make_unique<testsupport::ChildProcess>(std::string(VISTREL_BIN_DIR) + "/grabreel",
                                                              std::vector<std::string>{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return e2e::mainWindowOf(program->pid()).has_value(); }))
            << "grabreel's window did not appear";
        window = e2e::mainWindowOf(program->pid())->id;
        ASSERT_TRUE(waitForClientHeight(ClientHeight(1)));
    }
    void TearDown() override {
        EXPECT_TRUE(program->running()) << "grabreel ended on its own";
        program.reset();
    }

    int clientHeight() {
        const auto main = e2e::mainWindowOf(program->pid());
        return main ? main->height : -1;
    }
    bool waitForClientHeight(int height) {
        return testsupport::waitUntil([&] { return clientHeight() == height; });
    }
    void click(const wizard::Point& at) { e2e::clickAt(window, at.x, at.y); }
    bool pickRate(const char* typed) {
        const wizard::Point at = wizard::controlPoint("FPSCombo");
        return e2e::chooseFromList(window, at.x, at.y, typed);
    }

    bool choose(const char* radioButton) { return wizard::chooseRadio(window, radioButton); }
    unsigned long long firstBox() { return e2e::pixelHash(window, 8, 8, 273, 130); }

    void next(int from) { click(wizard::nextButton(ClientHeight(from))); }

    // Presses Next at position from and expects the window laid out for position to.
    void nextLeadsTo(int from, int to) {
        SCOPED_TRACE(testing::Message() << "Next from " << from << " to " << to);
        next(from);
        EXPECT_TRUE(waitForClientHeight(ClientHeight(to))) << "client height " << clientHeight();
    }

    unsigned long window = 0;
    std::unique_ptr<testsupport::ChildProcess> program;
};

// The output-file and compressor steps (positions 4 to 6) open Next only once a file and a compressor are
// chosen; each path below ends where the output-file step begins.

TEST_F(WizardPaths, EntireScreenGoesStraightToTheOutputFile) {
    ASSERT_TRUE(pickRate("3"));
    nextLeadsTo(1, 4);
}

TEST_F(WizardPaths, AWindowGoesThroughTheWindowBox) {
    ASSERT_TRUE(choose("SpecRBtn"));
    ASSERT_TRUE(pickRate("1"));
    nextLeadsTo(1, 2);
    nextLeadsTo(2, 4);
}

TEST_F(WizardPaths, FollowingTheMouseGoesThroughTheSizeBox) {
    ASSERT_TRUE(choose("RectRgnRBtn"));
    ASSERT_TRUE(pickRate("2"));
    // The size box has the first box's height: the window keeps its height, the box's content changes.
    const unsigned long long shown = firstBox();
    next(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstBox() != shown; }));
    EXPECT_EQ(clientHeight(), ClientHeight(3));
    nextLeadsTo(3, 4);
}

TEST_F(WizardPaths, NextWaitsForAFrameRate) {
    // Next is disabled until a rate is chosen: pressing it changes nothing, and the rate then opens it.
    next(1);
    ASSERT_TRUE(choose("SpecRBtn"));  // handled after the press on Next, in order
    ASSERT_TRUE(pickRate("2"));
    EXPECT_EQ(clientHeight(), ClientHeight(1));
    nextLeadsTo(1, 2);
}

}  // namespace
