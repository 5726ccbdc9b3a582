// Placeholder: the library initialises and closes; files and streams are not written yet.
#include "avifile/AVIFile.h"

namespace {
bool initialised = false;
constexpr HRESULT kNotImplemented = -1;
}  // namespace

void AVIFileInit() { initialised = true; }
void AVIFileExit() { initialised = false; }

HRESULT AVIFileOpen(PAVIFILE* file, const char*, uint32_t, void*) {
    *file = nullptr;
    return kNotImplemented;
}
HRESULT AVIFileCreateStream(PAVIFILE, PAVISTREAM* stream, const AVISTREAMINFO*) {
    *stream = nullptr;
    return kNotImplemented;
}
int AVISaveOptions(QWidget*, uint32_t, int, PAVISTREAM*, AVICOMPRESSOPTIONS**) { return 0; }
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM, const AVICOMPRESSOPTIONS*, void*) {
    *compressed = nullptr;
    return kNotImplemented;
}
HRESULT AVIStreamSetFormat(PAVISTREAM, int32_t, const void*, int32_t) { return kNotImplemented; }
HRESULT AVIStreamWrite(PAVISTREAM, int32_t, int32_t, const void*, int32_t, uint32_t, int32_t*, int32_t*) {
    return kNotImplemented;
}
uint32_t AVIStreamRelease(PAVISTREAM) { return 0; }
uint32_t AVIFileRelease(PAVIFILE) { return 0; }
std::string aviErrorText(HRESULT) { return "not implemented"; }
