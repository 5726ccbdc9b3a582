// Placeholder handlers: recording is not wired yet.
#include "grabreel/recorder/RecordingControl.h"

#include <QTimer>

#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"

void StopRecording() {
    if (CaptureForm) CaptureForm->Timer1->stop();
    Recording = false;
    if (CaptureForm) CaptureForm->FrameBuffer.reset();
}

extern "C" void OnEscapePressed() {
    if (CaptureForm) CaptureForm->StopRequested = true;
}

void TCaptureForm::StartBtnClick() {}
void TCaptureForm::Timer1Timer() {}
void TCaptureForm::KillTimerTimer() {}
