// Placeholder handlers for the choice of what to capture.
#include "grabreel/app/CaptureForm.h"

void TCaptureForm::WindComboChange() {}
void TCaptureForm::RefreshListMIClick() {}
void TCaptureForm::PresetsRGroupClick() {}
void TCaptureForm::SizeSpinChange() {}
void TCaptureForm::ClientFullRGroupClick() {}
