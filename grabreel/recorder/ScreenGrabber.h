#pragma once
// The screen grabber: the capture surface over the screen or the target window, one copy of the capture
// area per frame (with the cursor drawn in), and the frame's pixels read out bottom row first.

#include <cstdint>
#include <optional>
#include <vector>

#include "avifile/AVIFile.h"

namespace platform {
class CaptureBitmap;
}

// BITMAPINFOHEADER followed by biClrUsed four-byte colour-table entries, in one zero-filled block.
class FrameHeaderBlock {
public:
    FrameHeaderBlock() = default;
    explicit FrameHeaderBlock(uint32_t colourEntries);

    bool empty() const { return bytes_.empty(); }
    BITMAPINFOHEADER& info() { return *reinterpret_cast<BITMAPINFOHEADER*>(bytes_.data()); }
    const BITMAPINFOHEADER& info() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(bytes_.data()); }
    const uint8_t* data() const { return bytes_.data(); }
    // biSize + 4 * biClrUsed: the length handed over as the stream format.
    int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

extern FrameHeaderBlock FrameHeader;

// The bitmap of the capture surface; null while no surface is held.
extern platform::CaptureBitmap* CaptureBitmap;

// Makes the capture surface for the current mode and target, reads the display size again, and sets
// CaptureRect. Failures show their message and leave the surface as far as it was made.
void PrepareCaptureSurface();

// Copies the capture area into CaptureBitmap (the cursor drawn in when IncludeCursor). False when the
// copy failed.
bool GrabFrame();

// The frame header for bitmap, or nothing when the bitmap cannot be read.
std::optional<FrameHeaderBlock> BuildFrameHeader(const platform::CaptureBitmap* bitmap);

// Reads CaptureBitmap into FrameBuffer, bottom row first, and stores its header in FrameHeader.
void ExtractFrame();

// Releases the capture surface, if held. Safe to repeat.
void ReleaseCaptureSurface();
