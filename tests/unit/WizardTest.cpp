// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTimer>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/CaptureTarget.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "grabreel/wizard/WizardLayout.h"
#include "tests/support/ProgramWindows.h"

namespace {

// ---- pure rules ----

TEST(WizardRules, NextSkipsByModeAndStopsAtTheLastPosition) {
    struct Case {
        int32_t from;
        CaptureMode mode;
        int32_t to;
    };
    // From position 1 the mode picks the next box: 2 for a window, 3 for following the mouse, 4
    // for the entire screen. Both 2 and 3 then lead to 4, and position 6 returns itself, so a
    // further Next cannot run past the end.
    for (const Case& c : {Case{1, CaptureMode::EntireScreen, 4}, Case{1, CaptureMode::FollowMouse, 3},
                          Case{1, CaptureMode::Window, 2}, Case{2, CaptureMode::Window, 4},
                          Case{3, CaptureMode::FollowMouse, 4}, Case{4, CaptureMode::EntireScreen, 5},
                          Case{5, CaptureMode::Window, 6}, Case{6, CaptureMode::FollowMouse, 6}})
        EXPECT_EQ(wizard::nextPosition(c.from, c.mode), c.to) << "from " << c.from;
}

TEST(WizardRules, FrameIntervalsTruncate) {
    // The interval is 1000 ms divided by the rate with the fraction dropped: 1000 / 15 is 66.67
    // and gives 66, 1000 / 30 gives 33.
    const std::pair<int, int> cases[] = {{10, 100}, {15, 66}, {20, 50}, {25, 40}, {30, 33}};
    for (const auto& [rate, interval] : cases) EXPECT_EQ(wizard::frameIntervalMs(rate), interval) << rate;
}

TEST(WizardRules, RecordingTimeLabelHasTwoBlanksAndTheSingularOnlyAtSixty) {
    // Minutes are rounded to two decimals, so 61 seconds, 1.0167 minutes, read 1.02. The unit is
    // singular at 60 alone; 61 already takes the plural.
    const std::pair<int, const char*> cases[] = {
        {1, "1 seconds = 0.02  minutes"},
        {60, "60 seconds = 1.00  minute"},
        {61, "61 seconds = 1.02  minutes"},
        {120, "120 seconds = 2.00  minutes"},
        {86400, "86400 seconds = 1440.00  minutes"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(wizard::recordingTimeText(seconds), text);
}

TEST(WizardRules, RectsIntersectTreatsTouchingEdgesByWhichBeginsFirst) {
    const Rect screen{0, 0, 1280, 1024};
    struct Case {
        Rect a;
        Rect b;
        bool overlap;
        const char* what;
    };
    // The order of the arguments matters where edges only touch: that counts as overlap only when
    // a begins after b. With a at 200..300 and b at 100..200 the result is true; with the two
    // swapped it is false. An a that begins before the screen, or level with it, must therefore
    // reach past 0 to count.
    const Case cases[] = {
        {{1280, 100, 1400, 200}, screen, true, "left edge exactly at the screen's width"},
        {{100, 1024, 200, 1100}, screen, true, "top edge exactly at the screen's height"},
        {{1281, 100, 1400, 200}, screen, false, "left edge one beyond the width"},
        {{-100, 100, 0, 200}, screen, false, "right edge exactly at 0"},
        {{100, -100, 200, 0}, screen, false, "bottom edge exactly at 0"},
        {{-100, 100, 1, 200}, screen, true, "right edge at 1"},
        {{0, 0, 1280, 1024}, screen, true, "the screen itself"},
        {{-50, -50, 2000, 2000}, screen, true, "covers the screen"},
        {{0, 0, 0, 0}, screen, false, "the rectangle of a window that is gone"},
        {{100, 100, 200, 200}, {200, 100, 300, 200}, false, "b begins where a ends"},
        {{200, 100, 300, 200}, {100, 100, 200, 200}, true, "a begins where b ends"},
        {{100, 100, 200, 200}, {150, 300, 160, 400}, false, "overlaps across, not down"},
    };
    for (const Case& c : cases) EXPECT_EQ(RectsIntersect(c.a, c.b), c.overlap) << c.what;
}

TEST(WizardRules, ListItemIsTheTitleCutByCharactersElseTheBracketedClass) {
    const std::string euro = "\xE2\x82\xAC";  // one character, three bytes
    // The title is cut at 109 characters, not bytes: 108 x and one euro sign are kept, 111 bytes
    // in all. A cut at 109 bytes would leave a broken character at the end. A class name is cut to
    // 94 characters before the brackets go round it.
    std::string longTitle(108, 'x');
    longTitle += euro + euro + "tail";
    std::string longClass(150, 'c');
    struct Case {
        std::string title;
        std::string className;
        std::string item;
    };
    const Case cases[] = {
        {"Editor", "Gedit", "Editor"},
        {"", "XTerm", "[XTerm]"},
        {"", "", "[]"},
        {std::string(150, 't'), "", std::string(109, 't')},
        {longTitle, "", std::string(108, 'x') + euro},
        {"", longClass, "[" + std::string(94, 'c') + "]"},
    };
    for (const Case& c : cases) EXPECT_EQ(wizard::windowListItem(c.title, c.className), c.item);
}

// ---- the real main window, offscreen ----

// One row of the layout table, with the buttons' state on arrival.
struct Expected {
    int position, helpTop, buttonTop, clientHeight;
    bool nextEnabled, startVisible;
};
// The rows differ through the height of the step box alone: helpTop is that height plus 16, the
// buttons sit 110 lower (a help box of 105 and a gap of 5), and the client area ends 33 below the
// buttons' top. For position 4 the box is 57 high, which gives 73, 183 and 216.
constexpr Expected Step1{1, 146, 256, 289, false, false};
constexpr Expected Step2{2, 217, 327, 360, true, false};
constexpr Expected Step3{3, 146, 256, 289, true, false};
constexpr Expected Step4{4, 73, 183, 216, false, false};
constexpr Expected Step5{5, 81, 191, 224, false, false};
constexpr Expected Step6{6, 137, 247, 280, false, true};

class Wizard : public testsupport::ProgramWindowsTest {
  protected:
    void SetUp() override {
        ProgramWindowsTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // asked for here before the test's own set-up goes on.
        if (HasFatalFailure()) return;
        // Fixed numbers, so that the region expected for the entire screen does not depend on the
        // display the tests run on.
        ScreenWidth = 1280;
        ScreenHeight = 1024;
    }

    // Tests choose a rate before going on, as Next waits for one; after Next the timer's interval
    // follows from it.
    void chooseRate(const QString& rate) { form->FPSCombo->setCurrentText(rate); }

    // Which step box is visible, by position; checks that exactly one is.
    int visiblePosition() const {
        // 0 stays as the answer when no box is visible, and it matches no position. StepBoxes is
        // indexed by the position itself, from 1, while HelpTexts starts at 0.
        int found = 0;
        for (int position = 1; position <= 6; ++position)
            if (StepBoxes[static_cast<size_t>(position)]->isVisibleTo(form)) {
                EXPECT_EQ(found, 0) << "two step boxes visible";
                found = position;
            }
        return found;
    }

    // These checks are not fatal, so one wrong value does not hide the others, and the trace names
    // the position in each failure.
    void expectStep(const Expected& e) {
        SCOPED_TRACE(testing::Message() << "position " << e.position);
        EXPECT_EQ(StepPos, e.position);
        EXPECT_EQ(visiblePosition(), e.position);
        EXPECT_EQ(form->HelpGBox->y(), e.helpTop);
        EXPECT_EQ(form->StartBtn->y(), e.buttonTop);
        EXPECT_EQ(form->NextBtn->y(), e.buttonTop);
        EXPECT_EQ(form->height(), e.clientHeight);
        EXPECT_EQ(form->width(), 290);
        EXPECT_TRUE(form->NextBtn->isVisibleTo(form));
        EXPECT_EQ(form->NextBtn->isEnabled(), e.nextEnabled);
        EXPECT_EQ(form->StartBtn->isVisibleTo(form), e.startVisible);
        // The memo keeps each "\r\n" as one line break.
        const QString help = QString::fromStdString(HelpTexts[static_cast<size_t>(e.position - 1)]);
        // replace changes the string it is called on, so it works on a copy of the constant help
        // text.
        EXPECT_EQ(form->HelpMemo->toPlainText(), QString(help).replace("\r\n", "\n"));
    }
};

TEST_F(Wizard, ShowingResetsToTheFirstStepWithNextWaitingForARate) {
    expectStep(Step1);
    // The rate already has a default of 30 although the combo shows no choice; Next still waits
    // until one is made.
    EXPECT_EQ(FramesPerSecond, 30);
    EXPECT_EQ(form->FPSCombo->currentIndex(), -1);
    EXPECT_EQ(form->ClientFullRGroup->itemIndex(), 0) << "\"Client area\" is chosen at start";
    EXPECT_EQ(form->PresetsRGroup->itemIndex(), 0);
    chooseRate("20");
    EXPECT_TRUE(form->NextBtn->isEnabled());
}

TEST_F(Wizard, EntireScreenJumpsToTheOutputFileWithTheScreenAsRegion) {
    chooseRate("15");
    // The handler is called directly, not through the button, so a disabled Next does not stop the
    // test from moving on.
    form->NextBtnClick();
    expectStep(Step4);
    EXPECT_EQ(form->RWidth->value(), 1280);
    EXPECT_EQ(form->RHeight->value(), 1024);
    EXPECT_EQ(FramesPerSecond, 15);
    EXPECT_EQ(form->Timer1->interval(), 66);
    // The output file and compressor steps enable Next themselves; the layout follows each box.
    form->NextBtnClick();
    expectStep(Step5);
    form->NextBtnClick();
    expectStep(Step6);
    // One more Next at the last position must leave everything as it was, the layout included.
    form->NextBtnClick();
    expectStep(Step6);
}

TEST_F(Wizard, WindowModeShowsTheWindowBoxThenTheOutputFile) {
    form->SpecRBtn->setChecked(true);
    chooseRate("25");
    form->NextBtnClick();
    expectStep(Step2);
    EXPECT_EQ(form->Timer1->interval(), 40);
    EXPECT_EQ(form->RWidth->value(), 0) << "only the entire screen fills the region";
    form->NextBtnClick();
    expectStep(Step4);
}

TEST_F(Wizard, FollowMouseShowsTheSizeBoxThenTheOutputFile) {
    form->RectRgnRBtn->setChecked(true);
    chooseRate("30");
    form->NextBtnClick();
    expectStep(Step3);
    EXPECT_EQ(form->Timer1->interval(), 33);
    form->NextBtnClick();
    expectStep(Step4);
}

TEST_F(Wizard, NextHidesTheOverlay) {
    // Shown first, since the check after Next would otherwise pass with an overlay that had never
    // been visible.
    overlay->show();
    chooseRate("10");
    form->NextBtnClick();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(form->Timer1->interval(), 100);
}

TEST_F(Wizard, LayoutFollowsTheControlsHeights) {
    // Nothing is a constant: a taller help box moves the buttons and grows the window.
    form->HelpGBox->resize(form->HelpGBox->width(), 150);
    chooseRate("10");
    form->NextBtnClick();
    // The entire screen leads to position 4, whose box is 57 high. With the help box at 150 and
    // not 105, the buttons move from 183 to 228 and the height grows from 216 to 261, both by the
    // same 45.
    EXPECT_EQ(form->StartBtn->y(), 57 + 16 + 150 + 5);
    EXPECT_EQ(form->height(), 57 + 150 + 25 + 29);
}

TEST_F(Wizard, RecordingTimeLabelFollowsTheField) {
    // The label starts with a text of its own, without the decimals and the double blank that the
    // rule produces once the field changes.
    EXPECT_EQ(form->SecMinLbl->text(), "60 seconds = 1 minute");
    form->SecondsSpinEdit->setValue(61);
    EXPECT_EQ(form->SecMinLbl->text(), "61 seconds = 1.02  minutes");
    // Text that is no integer reads as the field's minimum, here 1, and the label shows that
    // value.
    form->SecondsSpinEdit->setText("x");
    EXPECT_EQ(form->SecMinLbl->text(), "1 seconds = 0.02  minutes");
}

TEST_F(Wizard, CursorOptionFollowsTheCheckBox) {
    form->MCurCBox->click();
    EXPECT_TRUE(IncludeCursor);
    form->MCurCBox->click();
    EXPECT_FALSE(IncludeCursor);
}

TEST_F(Wizard, AboutBoxes) {
    form->AboutMI->trigger();
    // Fatal, because the lines below index into the list of recorded boxes.
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].caption, "About");
    EXPECT_EQ(windows->boxes[0].flags, MB_OK);
    EXPECT_EQ(windows->boxes[0].text.size(), 74u);
    // rfind with a start of 0 can match only at the very beginning, so this checks the prefix
    // without searching the rest of the text.
    EXPECT_EQ(windows->boxes[0].text.rfind("Vistrel", 0), 0u);

    form->HelpImgClick();
    ASSERT_EQ(windows->boxes.size(), 2u);
    EXPECT_EQ(windows->boxes[1].caption, AppTitle);
    EXPECT_NE(windows->boxes[1].text.find("the Vistrel team"), std::string::npos);
    EXPECT_NE(windows->boxes[1].text.find("Release "), std::string::npos);
    // The web address is a build setting; without one the box has no web line.
    const std::string webAddress = EXPECTED_WEB_ADDRESS;
    const std::string lastLine = webAddress.empty() ? "Author: the Vistrel team" : "Web: " + webAddress;
    EXPECT_EQ(windows->boxes[1].text.substr(windows->boxes[1].text.rfind("\r\n") + 2), lastLine);
}

TEST_F(Wizard, PresetsAndSizeFieldsSetTheOverlayAndCaptureRect) {
    form->PresetsRGroup->setItemIndex(4);
    // The handler is called explicitly after the index is set, as a click would do.
    form->PresetsRGroupClick();
    EXPECT_EQ(form->WSpinEdit->value(), 800);
    EXPECT_EQ(form->HSpinEdit->value(), 600);
    EXPECT_EQ(overlay->size(), QSize(800, 600));
    EXPECT_EQ(CaptureRect, (Rect{0, 0, 800, 600}));

    // Changing the text alone is enough: the overlay and the capture rectangle follow at once, and
    // the width of 800 from the preset stays.
    form->HSpinEdit->setText("50");
    EXPECT_EQ(overlay->height(), 50);
    EXPECT_EQ(CaptureRect, (Rect{0, 0, 800, 50}));
}

TEST_F(Wizard, WithoutAWindowChosenRegionChoicesDoNothing) {
    // An empty list (no display here): "Custom" and "Full frame" find no window.
    form->ClientFullRGroup->setItemIndex(2);
    form->ClientFullRGroupClick();
    EXPECT_FALSE(form->RLeft->isEnabled());
    form->ClientFullRGroup->setItemIndex(1);
    form->ClientFullRGroupClick();
    form->WindComboChange();
    // 0 stands for no target window; with none chosen, the region fields keep their 0 as well.
    EXPECT_EQ(TargetWindow, 0u);
    EXPECT_EQ(form->RWidth->value(), 0);
}

}  // namespace
