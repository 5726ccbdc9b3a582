// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The screen grabber: the capture surface over the screen or the target window, one copy of the capture
// area per frame (with the cursor drawn in), and the frame's pixels read out bottom row first.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "avifile/AVIFile.h"
#include "grabreel/recorder/CaptureGeometry.h"
#include "grabreel/recorder/CaptureSettings.h"
#include "grabreel/recorder/FrameSource.h"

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

// True: copies travel through shared memory when the display allows it. Tests clear it to check the
// plain path that remote displays take.
extern bool CaptureWithSharedMemory;

// What a frame header is built from: a bitmap's size and pixel storage, as the display reports them.
struct BitmapDescription {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
};

// Makes the capture surface for the settings' mode, target and area, reads the display size again, and
// sets CaptureRect, cut to the screen's size. An area a frame cannot hold is refused before any memory is
// taken. Failures show their message and leave the surface as far as it was made.
void PrepareCaptureSurface(const CaptureSettings& settings);
// The same for the settings the wizard's controls give now (defined with the handlers).
void PrepareCaptureSurface();

// True when the prepared surface has a bitmap that frames can be read from.
bool CaptureSurfaceReady();

// A frame source over the prepared surface: the same source, area, cursor and display size, with frames
// of their own (one shared-memory image each when the display allows it), so the server writes every
// copy straight into the frame that is queued. Null without a readable surface.
std::unique_ptr<recording::FrameSource> MakeCaptureSource();

// Copies the capture area into CaptureBitmap (the cursor drawn in when IncludeCursor). False when the
// copy failed.
bool GrabFrame();

// Draws the cursor into CaptureBitmap at its place for the current mode. False when nothing was drawn
// (no cursor image, no bitmap, or the window's rectangle could not be read).
bool DrawCursor();

// The frame header for bitmap, or nothing when the bitmap cannot be read.
std::optional<FrameHeaderBlock> BuildFrameHeader(const platform::CaptureBitmap* bitmap);
// Nothing when the frame would not fit the header's 32-bit size field.
std::optional<FrameHeaderBlock> BuildFrameHeader(const BitmapDescription& bitmap);

// Reads CaptureBitmap into frameBuffer, bottom row first, and stores its header in FrameHeader.
// frameBuffer holds FrameHeader.biSizeImage bytes (it was allocated from that header); a frame that
// would need more is not extracted, and FrameHeader keeps a size the buffer holds.
void ExtractFrame(uint8_t* frameBuffer);
// The same into the main window's FrameBuffer (defined with the handlers).
void ExtractFrame();

// Releases the capture surface, if held. Safe to repeat.
void ReleaseCaptureSurface();
