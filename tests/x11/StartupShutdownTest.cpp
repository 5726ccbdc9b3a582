// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and shutdown of the main window with stand-in hook libraries: the error when the library
// cannot be loaded, the state FormCreate leaves, and what FormDestroy removes and frees.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QMenu>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/widgets/Label.h"
#include "platform/SharedLibrary.h"

// The link step routes the program's calls of AVIFileInit through here.
namespace {
int avifileInitCalls = 0;
}
extern "C" void __real__Z11AVIFileInitv();
extern "C" void __wrap__Z11AVIFileInitv() {
    ++avifileInitCalls;
    __real__Z11AVIFileInitv();
}

namespace {

std::string variantPath(const std::string& variant) {
    return std::string(VISTREL_TEST_BIN_DIR) + "/hookvariants/" + variant + "/libhookling.so";
}

// Loads a stand-in under its full path; the program's load by the bare name "libhookling.so" then finds
// it by its soname, as it would find the real library beside the program.
void* preload(const std::string& variant) {
    void* handle = dlopen(variantPath(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

bool stillLoaded(const std::string& variant) {
    void* handle = dlopen(variantPath(variant).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

class StartUp : public testing::Test {
  protected:
    void SetUp() override {
        Application.Initialize(qApp);
        Application.setTitle(AppTitle);
        Application.setMessageBoxObserver([this](const MessageBoxRequest& box) {
            boxes.push_back(box);
            return IDOK;
        });
        avifileInitCalls = 0;
        StepBoxes = {};
    }
    void TearDown() override {
        Application.setMessageBoxObserver(nullptr);
        Application.Initialize(qApp);
    }
    std::vector<MessageBoxRequest> boxes;
};

// The download address is a build setting; without one the text names none.
const std::string kDownloadAddress = EXPECTED_DOWNLOAD_URL;
const std::string kMissingLibraryText =
    "Missing/Invalid DLL Error\r\n\r\nCould not load required file \"libhookling.so\".\r\n"
    "Please make sure this file is in the program's folder, \"" +
    platform::programFolder() + "\"." +
    (kDownloadAddress.empty()
         ? std::string()
         : "\r\n\r\nVisit " + kDownloadAddress + " if you wish to re-download the application.");

TEST_F(StartUp, WithoutTheLibraryOneErrorBoxAndTheProgramEnds) {
    ASSERT_FALSE(stillLoaded("complete"));
    {
        TCaptureForm form;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kMissingLibraryText);
        EXPECT_EQ(boxes[0].caption, "Vistrel");
        EXPECT_EQ(boxes[0].flags, MB_ICONERROR);
        EXPECT_TRUE(Application.Terminated());
        EXPECT_EQ(HookLibrary, nullptr);
        EXPECT_EQ(avifileInitCalls, 0);
        EXPECT_EQ(StepBoxes[1], nullptr);  // the rest of the start-up did not run
        EXPECT_FALSE(form.isVisible());
        Application.Run();  // returns at once: the loop never starts
    }
    EXPECT_EQ(boxes.size(), 1u);  // shutdown shows nothing more
    EXPECT_EQ(HookLibrary, nullptr);
    EXPECT_EQ(CaptureForm, nullptr);
}

TEST_F(StartUp, FormCreateLeavesTheWindowReadyForTheFirstStep) {
    void* own = preload("complete");
    auto form = std::make_unique<TCaptureForm>();
    dlclose(own);

    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(Application.Terminated());
    EXPECT_EQ(CaptureForm, form.get());
    EXPECT_NE(HookLibrary, nullptr);
    EXPECT_EQ(avifileInitCalls, 1);

    EXPECT_EQ(form->size(), QSize(290, 289));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // fixed size
    const std::vector<QGroupBox*> steps = {form->GroupBox1, form->GroupBox2_1, form->GroupBox2_2,
                                           form->GroupBox3, form->GroupBox4,   form->GroupBox5};
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(StepBoxes[i + 1], steps[i]);
        EXPECT_EQ(steps[i]->pos(), QPoint(8, 8)) << steps[i]->objectName().toStdString();
    }
    EXPECT_EQ(form->HelpMemo->toPlainText(), QString::fromStdString(HelpTexts[0]).replace("\r\n", "\n"));
    EXPECT_FALSE(form->StopRequested);
    EXPECT_EQ(form->ActiveSession, nullptr);
    EXPECT_EQ(form->FPSCombo->currentIndex(), -1);
    EXPECT_EQ(form->FPSCombo->currentText(), "");
    EXPECT_EQ(FramesPerSecond, 30);
    EXPECT_EQ(ScreenWidth, 1280);  // the test server's screen
    EXPECT_EQ(ScreenHeight, 1024);

    form.reset();
    EXPECT_EQ(HookLibrary, nullptr);
    EXPECT_FALSE(stillLoaded("complete"));
}

TEST_F(StartUp, TheWindowsOwnPropertiesAndComponents) {
    void* own = preload("complete");
    TCaptureForm form;
    dlclose(own);

    EXPECT_EQ(form.windowTitle(), "Vistrel");
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(form.pos(), QPoint(271, 105));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(form.font()).family(), "Liberation Sans");

    EXPECT_EQ(form.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(form.SaveDialog1->defaultSuffix(), "avi");
    EXPECT_EQ(form.SaveDialog1->nameFilters(), QStringList{"AVI Movies (*.avi)"});
    EXPECT_FALSE(form.SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 66);
    EXPECT_EQ(form.Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(form.KillTimer->isActive());
    EXPECT_EQ(form.KillTimer->timerType(), Qt::PreciseTimer);
    ASSERT_EQ(form.PopupMenu1->actions().size(), 1);
    EXPECT_EQ(form.PopupMenu1->actions()[0], form.AboutMI);
    EXPECT_EQ(form.AboutMI->text(), "About...");
    EXPECT_EQ(form.contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(StartUp, ShutdownRemovesBothHooksThenFreesTheLibrary) {
    void* own = preload("complete");
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(own, "TestHooksCalls"));
    ASSERT_NE(calls, nullptr);
    const std::string before = calls();
    auto form = std::make_unique<TCaptureForm>();
    EXPECT_EQ(std::string(calls()), before);  // start-up installs nothing
    form.reset();
    EXPECT_EQ(std::string(calls()), before + "EndKBHook EndMouseHook ");
    dlclose(own);
}

// Every caption can be read whole, in the window's own font: also the recording-time label, whose text
// grows with the value.
TEST_F(StartUp, LabelsShowTheirWholeText) {
    void* own = preload("complete");
    TCaptureForm form;
    dlclose(own);

    const auto expectWhole = [](const QLabel* label) {
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), metrics.height() - 2);  // the designed 13 pixels for 11-pixel text
        EXPECT_LE(label->geometry().right(), label->parentWidget()->contentsRect().right())
            << "runs past its box";
    };
    const QList<TLabel*> labels = form.findChildren<TLabel*>();
    EXPECT_EQ(labels.size(), 11);
    for (const TLabel* label : labels) expectWhole(label);

    struct Case {
        int seconds;
        const char* text;
    } const cases[] = {
        {1, "1 seconds = 0.02  minutes"},
        {61, "61 seconds = 1.02  minutes"},
        {3599, "3599 seconds = 59.98  minutes"},
        {86400, "86400 seconds = 1440.00  minutes"},
    };
    for (const Case& c : cases) {
        form.SecondsSpinEdit->setValue(c.seconds);
        EXPECT_EQ(form.SecMinLbl->text(), c.text);
        expectWhole(form.SecMinLbl);
        // Nothing of the text is cut off on the screen either: its last glyph is drawn.
        const QImage drawn = form.SecMinLbl->grab().toImage();
        const int inkEnd = QFontMetrics(form.SecMinLbl->font()).horizontalAdvance(c.text) - 1;
        bool ink = false;
        for (int x = std::max(0, inkEnd - 4); x <= std::min(inkEnd, drawn.width() - 1) && !ink; ++x)
            for (int y = 0; y < drawn.height() && !ink; ++y) ink = qGray(drawn.pixel(x, y)) < 128;
        EXPECT_TRUE(ink) << c.text << ": the end of the text is not drawn";
    }
}

// The library loads but lacks both End exports: shutdown skips them and still frees the library.
TEST_F(StartUp, ShutdownFreesALibraryWithoutEndExports) {
    for (const std::string variant : {"complete", "noend"}) {
        SCOPED_TRACE(variant);
        void* own = preload(variant);
        auto form = std::make_unique<TCaptureForm>();
        dlclose(own);
        ASSERT_TRUE(stillLoaded(variant));
        EXPECT_TRUE(boxes.empty());
        form.reset();
        EXPECT_EQ(HookLibrary, nullptr);
        EXPECT_FALSE(stillLoaded(variant));
    }
}

}  // namespace
