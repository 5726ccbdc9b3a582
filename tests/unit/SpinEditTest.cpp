#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>

#include "grabreel/widgets/CSpinEdit.h"

namespace {

TEST(SpinEdit, SettingClampsReadingDoesNot) {
    TCSpinEdit field;
    field.setMinValue(2);
    field.setMaxValue(65536);
    field.setValue(70000);
    EXPECT_EQ(field.value(), 65536);
    field.setText("99999");
    EXPECT_EQ(field.value(), 99999);
}

TEST(SpinEdit, TextThatIsNoIntegerReadsAsMinimumAndIsSetToIt) {
    TCSpinEdit field;
    field.setMinValue(1);
    field.setMaxValue(86400);
    field.setText("12a");
    EXPECT_EQ(field.value(), 1);
    EXPECT_EQ(field.text(), "1");
}

}  // namespace
