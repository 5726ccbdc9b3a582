// Placeholder grabber: no surface is made yet.
#include "grabreel/recorder/ScreenGrabber.h"

FrameHeaderBlock::FrameHeaderBlock(uint32_t colourEntries)
    : bytes_(sizeof(BITMAPINFOHEADER) + 4 * static_cast<size_t>(colourEntries), 0) {}

FrameHeaderBlock FrameHeader;
platform::CaptureBitmap* CaptureBitmap = nullptr;

void PrepareCaptureSurface() {}
bool GrabFrame() { return false; }
std::optional<FrameHeaderBlock> BuildFrameHeader(const platform::CaptureBitmap*) { return std::nullopt; }
void ExtractFrame() {}
void ReleaseCaptureSurface() {}
