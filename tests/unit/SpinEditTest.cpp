// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "grabreel/widgets/CSpinEdit.h"

namespace {

// One row: the range given to a fresh field, the value set, and the text that must then show. The
// text is compared, not value(), because reading the value can itself rewrite the text.
struct SetCase {
    int min, max, set;
    const char* shown;
};

// Setting clamps into the range (RWidth stops at 65535, the other region fields at 65536), except
// when the two ends are equal.
TEST(SpinEdit, SettingClampsIntoTheRange) {
    const SetCase cases[] = {
        {0, 65535, 65536, "65535"}, {0, 65536, 65536, "65536"}, {0, 65536, 65537, "65536"},
        {2, 65536, 1, "2"},         {2, 65536, 320, "320"},     {1, 86400, 0, "1"},
        {1, 86400, 86401, "86400"}, {5, 5, 100, "100"},         {0, 0, -7, "-7"},
    };
    for (const SetCase& c : cases) {
        TCSpinEdit field;
        // The range has to be in place before setValue, since the clamp checked here is the one
        // made while setting: with 2..65536 in force, setting 1 shows "2".
        field.setMinValue(c.min);
        field.setMaxValue(c.max);
        field.setValue(c.set);
        EXPECT_EQ(field.text(), c.shown) << c.min << ".." << c.max << " set " << c.set;
    }
}

TEST(SpinEdit, ReadingDoesNotClamp) {
    TCSpinEdit field;
    field.setMinValue(2);
    field.setMaxValue(65536);
    // setText goes past the clamp that setValue applies, so a number above the maximum stays in
    // the field, and value() hands it back as it stands.
    field.setText("99999");
    EXPECT_EQ(field.value(), 99999);
    EXPECT_EQ(field.text(), "99999");
    field.setText("-3");
    EXPECT_EQ(field.value(), -3);
}

TEST(SpinEdit, TextThatIsNoIntegerReadsAsMinimumAndIsSetToIt) {
    for (const char* text : {"12a", "", " ", "1.5", "x"}) {
        TCSpinEdit field;
        field.setMinValue(1);
        field.setMaxValue(86400);
        field.setText(text);
        // Reading has a side effect: value() returns the minimum for such text and also writes it
        // into the field. The check of the text therefore has to come after the read.
        EXPECT_EQ(field.value(), 1) << '"' << text << '"';
        EXPECT_EQ(field.text(), "1");
    }
}

TEST(SpinEdit, LosingTheFocusClampsOnlyAValueOutsideTheRange) {
    struct Case {
        const char* typed;
        // "0012" is 12, inside the range, so the text is not rewritten and keeps its zeros. "abc"
        // is no integer, so it counts as the minimum, 0.
        const char* after;
    } cases[] = {{"70000", "65535"}, {"-1", "0"}, {"0012", "0012"}, {"abc", "0"}};
    for (const Case& c : cases) {
        TCSpinEdit field;
        field.setMinValue(0);
        field.setMaxValue(65535);
        field.setText(c.typed);
        // Sent straight to the field, the event is handled before sendEvent returns, so the field
        // needs neither a visible window nor the real focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&field, &out);
        EXPECT_EQ(field.text(), c.after) << c.typed;
    }
}

TEST(SpinEdit, EveryChangeOfTheTextFiresOnChange) {
    TCSpinEdit field;
    field.setMinValue(2);
    field.setMaxValue(65536);
    field.setValue(320);
    // Created after the set-up, so that setting 320 is not among the changes counted.
    QSignalSpy changes(&field, &TCSpinEdit::changed);

    // The key goes to the inner line edit and lands behind 320, which makes 3201; the step up then
    // gives 3202.
    QTest::keyClicks(field.findChild<QLineEdit*>(), "1");  // typing: one change per key
    EXPECT_EQ(changes.count(), 1);
    field.stepBy(1);  // the up button
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(field.text(), "3202");
    field.setValue(640);
    EXPECT_EQ(changes.count(), 3);
    field.setText("oops");
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(field.value(), 2);  // reading resets the text: that is a change too
    EXPECT_EQ(changes.count(), 5);
}

TEST(SpinEdit, ButtonsStepFromTheValueReadAndClamp) {
    TCSpinEdit field;
    field.setMinValue(0);
    field.setMaxValue(65535);
    field.setValue(65535);
    field.stepBy(1);
    EXPECT_EQ(field.text(), "65535");
    field.setValue(0);
    field.stepBy(-1);
    EXPECT_EQ(field.text(), "0");
}

TEST(SpinEdit, NeitherTheWheelNorPageKeysChangeTheValue) {
    QWidget parent;
    TCSpinEdit field(&parent);
    field.setMinValue(1);
    field.setMaxValue(86400);
    field.setValue(60);
    parent.show();
    field.setFocus();
    QSignalSpy changes(&field, &TCSpinEdit::changed);

    // 120 is one notch of an ordinary mouse wheel, tried up and down. The value starts at 60, far
    // from both ends, so a step either way would show and not be hidden by the clamp.
    for (const int delta : {120, -120}) {
        const QPointF at(field.width() / 2.0, field.height() / 2.0);
        QWheelEvent wheel(at, field.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&field, &wheel);
    }
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown}) QTest::keyClick(&field, key);
    EXPECT_EQ(field.text(), "60");
    EXPECT_EQ(changes.count(), 0);

    // The arrow keys still step, as the buttons do.
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.text(), "61");
}

}  // namespace
