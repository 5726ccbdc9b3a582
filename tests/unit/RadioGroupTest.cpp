// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSignalSpy>

#include "grabreel/widgets/RadioGroup.h"

namespace {

// Items fill columns top to bottom; rows share the height below one line kept for the caption.
TEST(RadioGroup, CellsFillColumnsTopToBottom) {
    struct Case {
        int index, count, columns, width, height, line;
        RadioGroupCell cell;
    } cases[] = {
        // three items in three columns, one row (the window region kinds)
        {0, 3, 3, 257, 41, 12, {8, 13, 82, 24}},
        {2, 3, 3, 257, 41, 12, {172, 13, 82, 24}},
        // six presets in three columns of two
        {1, 6, 3, 257, 49, 12, {8, 29, 82, 16}},
        {2, 6, 3, 257, 49, 12, {90, 13, 82, 16}},
        {5, 6, 3, 257, 49, 12, {172, 29, 82, 16}},
        // a remainder of the height is split above and below the rows
        {0, 2, 1, 257, 50, 12, {8, 13, 247, 16}},
        // seven items in three columns: three rows, the last column shorter
        {6, 7, 3, 100, 80, 12, {68, 13, 30, 21}},
        // columns below one count as one
        {1, 2, 0, 100, 50, 12, {8, 29, 90, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(radioGroupCell(c.index, c.count, c.columns, c.width, c.height, c.line), c.cell)
            << "item " << c.index << " of " << c.count;
}

TEST(RadioGroup, ItemIndexChoosesOneItem) {
    TRadioGroup group;
    group.setItems({"Client area", "Full frame", "Custom"});
    EXPECT_EQ(group.itemIndex(), -1);
    group.setItemIndex(2);
    EXPECT_EQ(group.itemIndex(), 2);
    EXPECT_TRUE(group.button(2)->isChecked());
    EXPECT_FALSE(group.button(0)->isChecked());
    group.setItemIndex(-1);
    EXPECT_EQ(group.itemIndex(), -1);
    group.setItemIndex(1);
    group.setItems({"a", "b", "c", "d"});  // new items keep the choice
    EXPECT_EQ(group.itemIndex(), 1);
}

TEST(RadioGroup, OnClickWhenTheUserChangesTheChoice) {
    TRadioGroup group;
    group.setItems({"320x200", "640x480"});
    group.setItemIndex(0);
    QSignalSpy clicks(&group, &TRadioGroup::clicked);
    group.button(0)->click();  // already chosen: nothing changes
    EXPECT_EQ(clicks.count(), 0);
    group.button(1)->click();
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(group.itemIndex(), 1);
    group.setItemIndex(0);  // set by the program: no OnClick
    EXPECT_EQ(clicks.count(), 1);
}

}  // namespace
