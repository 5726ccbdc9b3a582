// Placeholder handlers for the region preview.
#include "grabreel/app/CaptureForm.h"

void TCaptureForm::ShowRegCBoxClick() {}
void TCaptureForm::UpdateCaptRect() {}
