// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TCaptureForm: the main window, laid out as the five-step wizard (resources/CaptureForm.ui).
// Its handlers are written beside the parts of the program they drive:
//   app/CaptureForm.cpp            construction, FormCreate, FormDestroy
//   wizard/WizardSteps.cpp         FormShow, NextBtnClick, FPSComboChange, SecondsSpinEditChange,
//                                  MCurCBoxClick, HelpImgClick, AboutMIClick
//   wizard/CaptureTarget.cpp       WindComboChange, RefreshListMIClick, PresetsRGroupClick,
//                                  SizeSpinChange, ClientFullRGroupClick
//   wizard/RegionPreview.cpp       ShowRegCBoxClick, UpdateCaptRect
//   wizard/OutputSteps.cpp         BrowseBtnClick, ChangeCompBtnClick
//   app/RecordingControl.cpp       StartBtnClick, Timer1Timer, KillTimerTimer

#include <QWidget>
#include <cstdint>
#include <memory>

#include "grabreel/app/SaveFileDialog.h"
#include "grabreel/recorder/CaptureMode.h"
#include "ui_CaptureForm.h"

class QAction;
class QMenu;
class QTimer;
class RecordingBackend;
class RecordingIndicator;
namespace recording {
class CaptureSession;
}

class TCaptureForm : public QWidget, public Ui::TCaptureForm {
    Q_OBJECT

  public:
    // Stores itself in CaptureForm, builds the controls, then runs FormCreate.
    explicit TCaptureForm(QWidget* parent = nullptr);
    ~TCaptureForm() override;

    // The components that are not widgets of the form file.
    SaveFileDialog* SaveDialog1 = nullptr;
    QTimer* Timer1 = nullptr;     // frame timer
    QTimer* KillTimer = nullptr;  // time-limit timer
    QMenu* PopupMenu1 = nullptr;
    QAction* AboutMI = nullptr;
    // The sound to record (no sound, the computer's, the microphone, both), in free space of the
    // compressor's step: beyond the designed form, so no designed control moves.
    QComboBox* SoundCombo = nullptr;

    bool StopRequested = false;  // end the recording at the next frame tick
    // The recording Start began; null before Start and after StopRecording. Its pooled frames take the
    // place of one frame buffer.
    std::unique_ptr<recording::CaptureSession> ActiveSession;
    // The tray icon shown while the window is hidden for a recording; null where none was shown.
    std::unique_ptr<RecordingIndicator> RecordingSign;

    // What recordings are made from: the screen grabber and the AVI writer unless a test gave fakes.
    RecordingBackend& recordingBackend();
    void setRecordingBackend(std::unique_ptr<RecordingBackend> backend);

    void BrowseBtnClick();
    void StartBtnClick();
    void Timer1Timer();
    void ChangeCompBtnClick();
    void FormCreate();
    void NextBtnClick();
    void FPSComboChange();
    void WindComboChange();
    void FormShow();
    void FormDestroy();
    void RefreshListMIClick();
    void SecondsSpinEditChange();
    void KillTimerTimer();
    void ShowRegCBoxClick();
    void PresetsRGroupClick();
    void AboutMIClick();
    void MCurCBoxClick();
    void SizeSpinChange();
    void HelpImgClick();
    void ClientFullRGroupClick();
    void UpdateCaptRect();

    // The mode the radio buttons of the first step choose.
    CaptureMode captureMode() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<RecordingBackend> recordingBackend_;
    void createComponents();
    // At the designed place (271, 105) or, where that would leave part of it off the screen, as near
    // to it as keeps the whole window on the screen.
    void moveToDesignedPlace();
    void bindHandlers();
    bool shownOnce_ = false;
};
