// Placeholder wizard handlers.
#include "grabreel/app/CaptureForm.h"

void TCaptureForm::FormShow() {}
void TCaptureForm::NextBtnClick() {}
void TCaptureForm::FPSComboChange() {}
void TCaptureForm::SecondsSpinEditChange() {}
void TCaptureForm::MCurCBoxClick() {}
void TCaptureForm::HelpImgClick() {}
void TCaptureForm::AboutMIClick() {}
