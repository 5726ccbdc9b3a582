// Placeholder handlers for the output file and the compressor.
#include "grabreel/app/CaptureForm.h"

void TCaptureForm::BrowseBtnClick() {}
void TCaptureForm::ChangeCompBtnClick() {}
