// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard's steps: the reset when the window is shown, Next with its skips and layout, the frame
// rate, the recording-time label, the cursor option and the two About boxes.
#include <QComboBox>
#include <QTimer>

#include "grabreel/app/AddressTexts.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/CaptureTarget.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "grabreel/wizard/WizardLayout.h"

namespace {

// The pop-up menu's About text, each character stored as the complement of a word's low byte.
constexpr std::array<uint32_t, 76> AboutTextWords = {
    0xFFFFFFA9, 0xFFFFFF96, 0xFFFFFF8C, 0xFFFFFF8B, 0xFFFFFF8D, 0xFFFFFF9A, 0xFFFFFF93, 0xFFFFFFC5,
    0xFFFFFFDF, 0xFFFFFF86, 0xFFFFFF90, 0xFFFFFF8A, 0xFFFFFF8D, 0xFFFFFFDF, 0xFFFFFF8C, 0xFFFFFF9C,
    0xFFFFFF8D, 0xFFFFFF9A, 0xFFFFFF9A, 0xFFFFFF91, 0xFFFFFFD3, 0xFFFFFFDF, 0xFFFFFF90, 0xFFFFFF91,
    0xFFFFFF9A, 0xFFFFFFDF, 0xFFFFFF88, 0xFFFFFF96, 0xFFFFFF91, 0xFFFFFF9B, 0xFFFFFF90, 0xFFFFFF88,
    0xFFFFFFDF, 0xFFFFFF90, 0xFFFFFF8D, 0xFFFFFFDF, 0xFFFFFF9E, 0xFFFFFFDF, 0xFFFFFF92, 0xFFFFFF90,
    0xFFFFFF89, 0xFFFFFF96, 0xFFFFFF91, 0xFFFFFF98, 0xFFFFFFDF, 0xFFFFFF8D, 0xFFFFFF9A, 0xFFFFFF9C,
    0xFFFFFF8B, 0xFFFFFF9E, 0xFFFFFF91, 0xFFFFFF98, 0xFFFFFF93, 0xFFFFFF9A, 0xFFFFFFD3, 0xFFFFFFDF,
    0xFFFFFF8D, 0xFFFFFF9A, 0xFFFFFF9C, 0xFFFFFF90, 0xFFFFFF8D, 0xFFFFFF9B, 0xFFFFFF9A, 0xFFFFFF9B,
    0xFFFFFFDF, 0xFFFFFF96, 0xFFFFFF91, 0xFFFFFF8B, 0xFFFFFF90, 0xFFFFFFDF, 0xFFFFFFBE, 0xFFFFFFA9,
    0xFFFFFFB6, 0xFFFFFFD1, 0xFFFFFFFF, 0xFFFFFFFF,
};

constexpr const char* Author = "the Vistrel team";
constexpr const char* WebAddress = VISTREL_WEB_ADDRESS;
constexpr const char* Release = VISTREL_VERSION;

}  // namespace

void TCaptureForm::FormShow() {
    RefreshWindowList();
    FramesWritten = 0;
    StepPos = wizard::FirstPosition;
    GroupBox1->setVisible(true);
    for (int32_t position = 2; position <= wizard::LastPosition; ++position)
        StepBoxes[static_cast<size_t>(position)]->setVisible(false);
    NextBtn->setEnabled(false);
    NextBtn->setVisible(true);
    StartBtn->setVisible(false);
}

CaptureMode TCaptureForm::captureMode() const {
    // The three buttons are exclusive and one starts checked, so exactly one is.
    if (RectRgnRBtn->isChecked()) return CaptureMode::FollowMouse;
    if (SpecRBtn->isChecked()) return CaptureMode::Window;
    return CaptureMode::EntireScreen;
}

void TCaptureForm::NextBtnClick() {
    StepBoxes[static_cast<size_t>(StepPos)]->setVisible(false);

    const CaptureMode mode = captureMode();
    if (StepPos == 1 && mode == CaptureMode::EntireScreen) {
        RWidth->setValue(ScreenWidth);
        RHeight->setValue(ScreenHeight);
    }
    StepPos = wizard::nextPosition(StepPos, mode);

    QGroupBox* box = StepBoxes[static_cast<size_t>(StepPos)];
    box->setVisible(true);

    // Each line reads what the lines before it set.
    const wizard::StepLayout layout =
        wizard::stepLayout(box->height(), HelpGBox->height(), StartBtn->height());
    HelpGBox->move(HelpGBox->x(), layout.helpTop);
    StartBtn->move(StartBtn->x(), layout.buttonsTop);
    NextBtn->move(NextBtn->x(), layout.buttonsTop);
    setFixedHeight(layout.clientHeight);

    if (StepPos == wizard::LastPosition) {
        NextBtn->setEnabled(false);
        StartBtn->setVisible(true);
    } else {
        NextBtn->setVisible(true);
        NextBtn->setEnabled(wizard::nextEnabledOnArrival(StepPos));
        StartBtn->setVisible(false);
        // The list offers only the five rates and Next waits for one, so the text is always a rate.
        const int rate = FPSCombo->currentText().toInt();
        if (rate > 0) {
            FramesPerSecond = rate;
            Timer1->setInterval(wizard::frameIntervalMs(FramesPerSecond));
        }
    }

    HelpMemo->setPlainText(
        QString::fromStdString(helpText(static_cast<size_t>(box->property("Tag").toInt()))));

    // Region tracking, if started at the follow-mouse step, goes on until Start ends it.
    if (OverlayForm) OverlayForm->hide();

    // The keyboard goes on in the step shown, at its first control in the tab order, as in any wizard:
    // else it lands wherever hiding the last step sent it, and a keyboard user cannot know where.
    for (QWidget* control = nextInFocusChain(); control != this; control = control->nextInFocusChain()) {
        if (box->isAncestorOf(control) && control->isVisibleTo(this) && control->isEnabled() &&
            (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            control->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

void TCaptureForm::FPSComboChange() {
    NextBtn->setEnabled(!FPSCombo->currentText().isEmpty());
}

void TCaptureForm::SecondsSpinEditChange() {
    SecMinLbl->setText(QString::fromStdString(wizard::recordingTimeText(SecondsSpinEdit->value())));
}

void TCaptureForm::MCurCBoxClick() {
    IncludeCursor = MCurCBox->isChecked();
}

void TCaptureForm::HelpImgClick() {
    Application.MessageBox(helpAboutText(AppTitle, Release, Author, WebAddress), AppTitle,
                           MB_ICONINFORMATION);
}

void TCaptureForm::AboutMIClick() {
    const std::array<uint32_t, 76> words = AboutTextWords;
    Application.MessageBox(wizard::decodeAboutText(words), "About", MB_OK);
}
