// SPDX-License-Identifier: GPL-2.0-or-later
// The main window's controls as designed: one table, checked against the form file as built.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grabreel/widgets/CSpinEdit.h"
#include "grabreel/widgets/RadioGroup.h"
#include "ui_CaptureForm.h"

// The form file names the help icon from the program's resources, which live in a static library.
inline void initResources() {
    // Resources in a static library are not registered by themselves. The macro declares an
    // external function and so must not be used inside a namespace, which is why this helper
    // stands before the anonymous one.
    Q_INIT_RESOURCE(grabreel);
}

namespace {

// Both ends are inclusive, as a spin field's minimum and maximum.
struct Range {
    int min, max;
};

// One row of the table. Rows use designated initializers, so fields must be named in the order
// declared here, and those left out keep defaults that mean "nothing special" or "not checked".
struct Control {
    const char* name;
    // A key of kQtClass, which gives the Qt class expected for it.
    const char* kind;
    // The parent's object name, or "window" for the form itself.
    const char* parent;
    // Position within the parent, then size. A label's width is not compared with this one.
    QRect rect;
    int tab = -1;                   // among siblings; -1: not a tab stop
    // Null skips the check, while an empty string demands an empty caption: HelpMemo has none to
    // compare, OutFileEdit must start empty.
    const char* caption = nullptr;  // caption or title as designed, accelerators marked with &
    // Compared for combo boxes and radio groups, where leaving it out demands an empty list, as
    // for WindCombo.
    std::vector<QString> items{};
    int columns = 0;
    // Spin fields must set this and the value; the test stops at a row that lacks either.
    std::optional<Range> range{};
    // Radio groups and combo boxes must set it too, since it is read there without a check. For a
    // combo box, -1 means that nothing is selected.
    std::optional<int> value{};  // spin value, radio group ItemIndex, combo box index
    bool enabled = true;
    bool hidden = false;
    bool checked = false;
    // With -1 the control is expected to read as 0, the value of an unset property.
    int tag = -1;
};

// The order of rows is free, as parents are found by name and siblings sorted by tab. Tab numbers
// must differ among siblings, or their expected order is undefined. A control added to the form
// needs a row here, otherwise NothingBeyondTheTable fails.
const std::vector<Control> kControls = {
    {.name = "GroupBox1",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {8, 8, 273, 130},
     .tab = 6,
     .caption = "What to capture - Step 1 of 5",
     .tag = 0},
    {.name = "FullSRBtn",
     .kind = "TRadioButton",
     .parent = "GroupBox1",
     .rect = {8, 16, 249, 17},
     .tab = 0,
     .caption = "Entire screen (jumps you to step 3 next)",
     .checked = true},
    {.name = "SpecRBtn",
     .kind = "TRadioButton",
     .parent = "GroupBox1",
     .rect = {8, 32, 241, 17},
     .tab = 1,
     .caption = "A specific window or a region within a window"},
    {.name = "RectRgnRBtn",
     .kind = "TRadioButton",
     .parent = "GroupBox1",
     .rect = {8, 48, 257, 17},
     .tab = 2,
     .caption = "A rectangular area that follows the mouse cursor"},
    {.name = "MCurCBox",
     .kind = "TCheckBox",
     .parent = "GroupBox1",
     .rect = {8, 72, 161, 17},
     .tab = 3,
     .caption = "Include mouse cursor"},
    {.name = "Label4",
     .kind = "TLabel",
     .parent = "GroupBox1",
     .rect = {8, 96, 129, 13},
     .caption = "Desired frames per second:"},
    {.name = "FPSCombo",
     .kind = "TComboBox",
     .parent = "GroupBox1",
     .rect = {200, 96, 65, 21},
     .tab = 4,
     .items = {"10", "15", "20", "25", "30"},
     .value = -1},
    {.name = "GroupBox2_1",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {296, 8, 273, 201},
     .tab = 0,
     .caption = "Window to Capture - Step 2 of 5",
     .tag = 1},
    {.name = "Label1",
     .kind = "TLabel",
     .parent = "GroupBox2_1",
     .rect = {8, 24, 93, 13},
     .caption = "Window to capture:"},
    {.name = "WindCombo",
     .kind = "TComboBox",
     .parent = "GroupBox2_1",
     .rect = {120, 24, 145, 21},
     .tab = 2,
     .value = -1},
    {.name = "RefreshBtn",
     .kind = "TButton",
     .parent = "GroupBox2_1",
     .rect = {120, 48, 145, 17},
     .tab = 0,
     .caption = "&Refresh window list"},
    {.name = "ClientFullRGroup",
     .kind = "TRadioGroup",
     .parent = "GroupBox2_1",
     .rect = {8, 72, 257, 41},
     .tab = 1,
     .caption = "",
     .items = {"Client area", "Full frame", "Custom"},
     .columns = 3,
     .value = 0},
    {.name = "GroupBox2",
     .kind = "TGroupBox",
     .parent = "GroupBox2_1",
     .rect = {8, 120, 257, 73},
     .tab = 3,
     .caption = "Region within window"},
    {.name = "Label2", .kind = "TLabel", .parent = "GroupBox2", .rect = {16, 16, 21, 13}, .caption = "Left:"},
    {.name = "Label3", .kind = "TLabel", .parent = "GroupBox2", .rect = {160, 16, 22, 13}, .caption = "Top:"},
    {.name = "Label8",
     .kind = "TLabel",
     .parent = "GroupBox2",
     .rect = {16, 40, 31, 13},
     .caption = "Width:"},
    {.name = "Label9",
     .kind = "TLabel",
     .parent = "GroupBox2",
     .rect = {152, 40, 34, 13},
     .caption = "Height:"},
    {.name = "RLeft",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2",
     .rect = {56, 16, 57, 22},
     .tab = 0,
     .range = Range{0, 65536},
     .value = 0,
     .enabled = false},
    {.name = "RTop",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2",
     .rect = {192, 16, 57, 22},
     .tab = 1,
     .range = Range{0, 65536},
     .value = 0,
     .enabled = false},
    {.name = "RWidth",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2",
     .rect = {56, 40, 57, 22},
     .tab = 2,
     .range = Range{0, 65535},
     .value = 0,
     .enabled = false},
    {.name = "RHeight",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2",
     .rect = {192, 40, 57, 22},
     .tab = 3,
     .range = Range{0, 65536},
     .value = 0,
     .enabled = false},
    {.name = "GroupBox2_2",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {296, 216, 273, 130},
     .tab = 7,
     .caption = "Capture Size - Step 2 of 5",
     .tag = 2},
    {.name = "PresetsRGroup",
     .kind = "TRadioGroup",
     .parent = "GroupBox2_2",
     .rect = {8, 16, 257, 49},
     .tab = 0,
     .caption = "Quick Presets",
     .items = {"320x200", "640x480", "100x100", "200x200", "800x600", "720x480"},
     .columns = 3,
     .value = 0},
    {.name = "Label6",
     .kind = "TLabel",
     .parent = "GroupBox2_2",
     .rect = {8, 72, 124, 13},
     .caption = "Rectangular Capture Size:"},
    {.name = "WSpinEdit",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2_2",
     .rect = {136, 72, 57, 22},
     .tab = 1,
     .range = Range{2, 65536},
     .value = 320},
    {.name = "Label7", .kind = "TLabel", .parent = "GroupBox2_2", .rect = {198, 76, 5, 13}, .caption = "x"},
    {.name = "HSpinEdit",
     .kind = "TCSpinEdit",
     .parent = "GroupBox2_2",
     .rect = {208, 72, 57, 22},
     .tab = 2,
     .range = Range{2, 65536},
     .value = 200},
    {.name = "ShowRegCBox",
     .kind = "TCheckBox",
     .parent = "GroupBox2_2",
     .rect = {8, 104, 257, 17},
     .tab = 3,
     .caption = "Show me what this region looks like"},
    {.name = "GroupBox3",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {8, 304, 273, 57},
     .tab = 1,
     .caption = "Output File - Step 3 of 5",
     .hidden = true,
     .tag = 3},
    {.name = "OutFileEdit",
     .kind = "TEdit",
     .parent = "GroupBox3",
     .rect = {16, 20, 177, 21},
     .tab = 0,
     .caption = ""},
    {.name = "BrowseBtn",
     .kind = "TButton",
     .parent = "GroupBox3",
     .rect = {200, 16, 65, 25},
     .tab = 1,
     .caption = "Browse..."},
    {.name = "GroupBox4",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {8, 368, 273, 65},
     .tab = 2,
     .caption = "Video Compression - Step 4 of 5",
     .hidden = true,
     .tag = 4},
    {.name = "ChangeCompBtn",
     .kind = "TButton",
     .parent = "GroupBox4",
     .rect = {8, 18, 153, 17},
     .tab = 0,
     .caption = "&Change AVI Compressor"},
    {.name = "CurrentCompLbl",
     .kind = "TLabel",
     .parent = "GroupBox4",
     .rect = {8, 40, 191, 13},
     .caption = "Current AVI Compressor: (none selected)"},
    {.name = "GroupBox5",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {296, 352, 273, 121},
     .tab = 5,
     .caption = "Recorder Termination - Step 5 of 5",
     .hidden = true,
     .tag = 5},
    {.name = "Label5",
     .kind = "TLabel",
     .parent = "GroupBox5",
     .rect = {8, 16, 176, 13},
     .caption = "Maximum recording time (in seconds):"},
    {.name = "SecondsSpinEdit",
     .kind = "TCSpinEdit",
     .parent = "GroupBox5",
     .rect = {200, 16, 65, 22},
     .tab = 0,
     .range = Range{1, 86400},
     .value = 60},
    {.name = "SecMinLbl",
     .kind = "TLabel",
     .parent = "GroupBox5",
     .rect = {8, 40, 107, 13},
     .caption = "60 seconds = 1 minute"},
    {.name = "ErrRGroup",
     .kind = "TRadioGroup",
     .parent = "GroupBox5",
     .rect = {8, 64, 257, 49},
     .tab = 1,
     .caption = "Error Tolerance",
     .items = {"Ignore failed frame writes (recommended)", "Terminate if even 1 frame fails to write"},
     .columns = 1,
     .value = 0},
    {.name = "HelpGBox",
     .kind = "TGroupBox",
     .parent = "window",
     .rect = {8, 146, 273, 105},
     .tab = 8,
     .caption = "       Help"},
    {.name = "HelpImg", .kind = "TImage", .parent = "HelpGBox", .rect = {10, 0, 16, 16}},
    {.name = "HelpMemo", .kind = "TMemo", .parent = "HelpGBox", .rect = {8, 24, 257, 73}, .tab = 0},
    {.name = "StartBtn",
     .kind = "TButton",
     .parent = "window",
     .rect = {128, 256, 75, 25},
     .tab = 3,
     .caption = "&Start"},
    {.name = "NextBtn",
     .kind = "TButton",
     .parent = "window",
     .rect = {208, 256, 75, 25},
     .tab = 4,
     .caption = "&Next ->",
     .enabled = false},
};

// The class name must match exactly, so a subclass does not pass for its base. A kind missing here
// makes at() throw.
const std::map<std::string, std::string> kQtClass = {
    {"TGroupBox", "QGroupBox"},   {"TRadioButton", "QRadioButton"}, {"TCheckBox", "QCheckBox"},
    {"TLabel", "TLabel"},         {"TComboBox", "QComboBox"},       {"TButton", "QPushButton"},
    {"TEdit", "QLineEdit"},       {"TMemo", "QPlainTextEdit"},      {"TImage", "QLabel"},
    {"TCSpinEdit", "TCSpinEdit"}, {"TRadioGroup", "TRadioGroup"},
};

// The text each kind shows as its caption; for an edit field that is its content. Accelerators
// keep their &, so "&Start" is compared with the mark in it. Radio groups are reached through the
// QGroupBox cast and TLabel through the QLabel one. Anything else gives an empty string.
QString captionOf(QWidget* w) {
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return {};
}

// Builds the form anew for each test in a plain widget that is never shown, so positions and
// states are those set up by the form and not changed by a window manager.
class DesignedForm : public testing::Test {
  protected:
    void SetUp() override {
        initResources();  // as the main window does before it builds its controls
        ui.setupUi(&host);
    }
    // Searches all depths, so nested controls are found without naming their box; null when there
    // is none.
    QWidget* find(const char* name) { return host.findChild<QWidget*>(QString::fromLatin1(name)); }
    // Owns the controls as its children; ui only holds pointers to them.
    QWidget host;
    Ui::TCaptureForm ui;
};

// Goes from table to form: each row must have its control. NothingBeyondTheTable goes the other
// way.
TEST_F(DesignedForm, EveryControlIsAsTabled) {
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* w = find(c.name);
        // The checks below dereference the widget, so a missing control ends the test here and
        // later rows go unchecked.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->metaObject()->className(), kQtClass.at(c.kind));
        // Only the direct parent counts: RLeft must sit in GroupBox2, not merely somewhere inside
        // GroupBox2_1.
        const QString parent = w->parentWidget() == &host ? "window" : w->parentWidget()->objectName();
        EXPECT_EQ(parent, c.parent);
        if (std::string(c.kind) == "TLabel") {
            // A label keeps its place and height; its width is its text's.
            EXPECT_EQ(w->pos(), c.rect.topLeft());
            EXPECT_EQ(w->height(), c.rect.height());
            // Text width depends on the font in use, so it is measured against the label's own
            // hint.
            EXPECT_EQ(w->width(), w->sizeHint().width());
        } else {
            EXPECT_EQ(w->geometry(), c.rect);
        }
        if (c.caption) {
            EXPECT_EQ(captionOf(w), c.caption);
        }
        EXPECT_EQ(w->isEnabled(), c.enabled);
        // Since the host is never shown, isVisible() would be false for every control. isHidden()
        // tells those hidden by the form from those merely waiting for their parent.
        EXPECT_EQ(w->isHidden(), c.hidden);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->isChecked(), c.checked);
        }
        // A control without the property reads as 0, so a row with no tag and one with tag 0 make
        // the same check.
        EXPECT_EQ(w->property("Tag").toInt(), c.tag < 0 ? 0 : c.tag);
        // Every control with a tab position but the boxes is a tab stop; labels and the picture are not.
        EXPECT_EQ((w->focusPolicy() & Qt::TabFocus) != 0, c.tab >= 0 && std::string(c.kind) != "TGroupBox");

        if (auto* spin = qobject_cast<TCSpinEdit*>(w)) {
            // Guards the dereferences below, as an empty optional must not be read.
            ASSERT_TRUE(c.range && c.value);
            EXPECT_EQ(spin->minValue(), c.range->min);
            EXPECT_EQ(spin->maxValue(), c.range->max);
            EXPECT_EQ(spin->value(), *c.value);
        } else if (auto* group = qobject_cast<TRadioGroup*>(w)) {
            EXPECT_EQ(group->items(), QStringList(c.items.begin(), c.items.end()));
            EXPECT_EQ(group->columns(), c.columns);
            EXPECT_EQ(group->itemIndex(), *c.value);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
            EXPECT_EQ(items, QStringList(c.items.begin(), c.items.end()));
            EXPECT_FALSE(combo->isEditable());  // a drop-down list, no free text
            EXPECT_EQ(combo->currentIndex(), *c.value);
            // Holds for every combo box, so a row that preselects an entry would need this check
            // changed.
            EXPECT_EQ(combo->currentText(), "");
        }
    }
}

// Without this, a control added to the form but not to the table would go unnoticed.
TEST_F(DesignedForm, NothingBeyondTheTable) {
    std::vector<std::string> named;
    for (const Control& c : kControls) named.emplace_back(c.name);
    for (QWidget* w : host.findChildren<QWidget*>()) {
        // Parts of a control (a spin field's editor, a memo's viewport, a radio group's buttons) are unnamed
        // or named by Qt; anything named by the form must be in the table.
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_")) continue;
        // Not fatal, so one run reports all the unknown names.
        EXPECT_NE(std::find(named.begin(), named.end(), w->objectName().toStdString()), named.end())
            << w->objectName().toStdString();
    }
}

TEST_F(DesignedForm, ControlsWithMoreToThem) {
    EXPECT_TRUE(ui.HelpMemo->isReadOnly());
    EXPECT_EQ(ui.HelpMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(ui.HelpMemo->toPlainText().isEmpty());
    EXPECT_FALSE(ui.OutFileEdit->isReadOnly());
    const QPixmap icon = ui.HelpImg->pixmap();
    // A missing picture would have size 0x0, so this also shows that the resource was registered
    // and loaded.
    EXPECT_EQ(icon.size(), QSize(16, 16));
    // The caption's leading spaces leave room for the icon drawn over it.
    EXPECT_EQ(ui.HelpGBox->title(), QString(7, ' ') + "Help");
}

TEST_F(DesignedForm, TabOrderFollowsTheTable) {
    // Expected: a depth-first walk from the window, siblings by their tab position.
    std::vector<std::string> expected;
    // Walks the table, not the widgets. A TGroupBox adds its children in its own place and never
    // itself, while a TRadioGroup counts as one stop. From the window, GroupBox2_1 (tab 0) comes
    // first and gives RefreshBtn, ClientFullRGroup and WindCombo, then GroupBox2's RLeft, RTop,
    // RWidth and RHeight; GroupBox3 (tab 1) follows with OutFileEdit and BrowseBtn.
    std::function<void(const std::string&)> walk = [&](const std::string& parent) {
        std::vector<const Control*> children;
        // Labels and the picture have tab -1 and drop out. The pointers stay valid because the
        // table is constant.
        for (const Control& c : kControls)
            if (c.parent == parent && c.tab >= 0) children.push_back(&c);
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
        for (const Control* c : children) {
            if (std::string(c->kind) == "TGroupBox")
                walk(c->name);
            else
                expected.emplace_back(c->name);
        }
    };
    walk("window");

    // Actual: the focus chain, each widget that takes Tab named by the tabled control it belongs to.
    auto tabled = [&](QWidget* w) -> std::string {
        // Climbs from an inner part to the control that holds it, such as from a radio button to
        // PresetsRGroup. Plain boxes are passed over, so a stray widget inside one is not credited
        // to the box but yields an empty name.
        for (; w && w != &host; w = w->parentWidget()) {
            const std::string name = w->objectName().toStdString();
            for (const Control& c : kControls)
                if (name == c.name && std::string(c.kind) != "TGroupBox") return name;
        }
        return {};
    };
    std::vector<std::string> actual;
    // The chain is a ring, so the walk ends on coming back to the host. It also holds hidden and
    // disabled widgets, which is why the hidden GroupBox3 and the disabled NextBtn can be checked
    // here.
    for (QWidget* w = host.nextInFocusChain(); w != &host; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        const std::string name = tabled(w);
        // A control and its inner parts may each take Tab; only the first of them gives the
        // control its place.
        if (!name.empty() && std::find(actual.begin(), actual.end(), name) == actual.end())
            actual.push_back(name);
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(DesignedForm, RadioGroupItemsLineUpInTheirColumns) {
    // Quick presets: three columns of two, filled top to bottom.
    const auto at = [&](int i) { return ui.PresetsRGroup->button(i)->geometry(); };
    EXPECT_EQ(at(0).left(), at(1).left());
    EXPECT_LT(at(0).top(), at(1).top());
    EXPECT_EQ(at(0).top(), at(2).top());
    EXPECT_LT(at(1).left(), at(2).left());
    EXPECT_LT(at(3).left(), at(4).left());
    // No item may stick out of the group, where it would be cut off.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(ui.PresetsRGroup->rect().contains(at(i))) << i;
}

}  // namespace
