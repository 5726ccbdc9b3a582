// Placeholder: the output file and the compressor are not wired yet.
#include "grabreel/recorder/AviWriter.h"

#include "grabreel/app/CaptureForm.h"

PAVIFILE OutputFile = nullptr;
PAVISTREAM SourceStream = nullptr;
PAVISTREAM CompressedStream = nullptr;
AVISTREAMINFO StreamInfo{};
AVICOMPRESSOPTIONS CompressOptions{};
HRESULT LastAviResult = 0;

bool OpenCompressedStream() { return false; }
bool WriteFrame(int32_t) { return false; }
void ReleaseAviObjects() {}

void TCaptureForm::BrowseBtnClick() {}
void TCaptureForm::ChangeCompBtnClick() {}
