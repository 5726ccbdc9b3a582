// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/ScreenGrabber.h"

#include <cstring>
#include <memory>

#include "grabreel/app/Application.h"
#include "grabreel/app/MainUnit.h"
#include "platform/CaptureBitmap.h"
#include "platform/Cursor.h"
#include "platform/PlatformLoader.h"

using platform::Point;

FrameHeaderBlock::FrameHeaderBlock(uint32_t colourEntries)
    : bytes_(sizeof(BITMAPINFOHEADER) + 4 * static_cast<size_t>(colourEntries), 0) {}

FrameHeaderBlock FrameHeader;
platform::CaptureBitmap* CaptureBitmap = nullptr;
bool CaptureWithSharedMemory = true;

namespace {

// Where the copies come from and how they are placed, fixed when the surface is prepared; the display
// size is read then, not at every frame (a copy past a later, smaller screen fails and ends the
// recording like any failed copy).
struct GrabGeometry {
    CaptureMode mode = CaptureMode::EntireScreen;
    platform::WindowId window = 0;
    platform::Rect area;
    bool includeCursor = false;
    platform::Size screen;
};

// The capture surface: the source (the screen, or the window TargetWindow named when it was made) and
// the bitmap the copies land in, held together and released together.
struct CaptureSurface {
    GrabGeometry geometry;
    std::unique_ptr<platform::CaptureBitmap> bitmap;
    bool bitmapReadable = false;  // its pixel format is one the frames can be extracted from
    Point followCorner;           // the follow-mouse rectangle's corner in the latest frame
    std::unique_ptr<platform::OuterRectTracker> windowPlace;
};
CaptureSurface Surface;

platform::CaptureBitmap::Transfer transfer() {
    return CaptureWithSharedMemory ? platform::CaptureBitmap::Transfer::Automatic
                                   : platform::CaptureBitmap::Transfer::PlainOnly;
}

// The source window's outer rectangle (its frame included) where it is now; nothing without a window
// or when it has gone.
std::optional<platform::Rect> sourceWindowRect(platform::WindowId window) {
    if (!window) return std::nullopt;
    return platform::windowList().outerRect(window);
}

// Draws the cursor into pixels where it lies relative to the frame's origin for g's mode: the window's
// outer rectangle in window mode, the rectangle's corner in follow mode. False when nothing was drawn.
bool drawCursorFor(const platform::PixelView& pixels, const GrabGeometry& g,
                   const std::optional<platform::Rect>& windowOuter, Point followCorner) {
    const std::optional<Point> origin = cursorOrigin(g.mode, windowOuter, g.area, followCorner);
    if (!origin) return false;
    const std::optional<platform::CursorImage> cursor = platform::screenCapture().cursorImage();
    if (!cursor) return false;
    platform::blendCursor(pixels, *cursor,
                          cursorDrawPosition(cursor->position(), cursor->hotspot(), *origin));
    return true;
}

// One frame of g into bitmap: the copy, then the cursor when asked. The only requests per frame are the
// copy, the window's place (window mode), the pointer (follow mode) and the cursor image (when drawn).
bool grabInto(platform::CaptureBitmap& bitmap, const GrabGeometry& g, Point& followCorner,
              platform::OuterRectTracker& window) {
    std::optional<platform::Rect> outer;
    Point source{g.area.left, g.area.top};
    if (g.mode == CaptureMode::FollowMouse) {
        const std::optional<Point> pointer = platform::screenCapture().pointerPosition();
        if (!pointer) return false;
        const platform::Rect area =
            followMouseRect(*pointer, g.area.width(), g.area.height(), g.screen.width, g.screen.height);
        source = {area.left, area.top};
    } else if (g.window) {
        // The window is looked up every frame, so the copy follows it when it moves.
        outer = window.current();
        if (!outer) return false;  // the window has gone
        source = {outer->left + g.area.left, outer->top + g.area.top};
    }
    if (!bitmap.copyFromScreen(source.x, source.y, g.screen)) return false;
    if (g.mode == CaptureMode::FollowMouse) followCorner = source;
    if (g.includeCursor) drawCursorFor(bitmap.pixels(), g, outer, followCorner);
    return true;
}

class BitmapFrame final : public recording::CapturedFrame {
  public:
    explicit BitmapFrame(std::unique_ptr<platform::CaptureBitmap> bitmap) : bitmap_(std::move(bitmap)) {}
    const platform::PixelView& pixels() const override { return bitmap_->pixels(); }
    platform::CaptureBitmap& bitmap() { return *bitmap_; }

  private:
    std::unique_ptr<platform::CaptureBitmap> bitmap_;
};

class ScreenFrameSource final : public recording::FrameSource {
  public:
    ScreenFrameSource(const GrabGeometry& geometry, platform::CaptureBitmap::Transfer transfer)
        : geometry_(geometry),
          transfer_(transfer),
          window_(platform::windowList().trackOuterRect(geometry.window)) {}
    std::unique_ptr<recording::CapturedFrame> makeFrame() override {
        auto bitmap = platform::screenCapture().createBitmap(geometry_.area.width(), geometry_.area.height(),
                                                             transfer_);
        if (!bitmap || !platform::rowsConvertible(bitmap->pixels().layout)) return nullptr;
        return std::make_unique<BitmapFrame>(std::move(bitmap));
    }
    bool copy(recording::CapturedFrame& frame) override {
        return grabInto(static_cast<BitmapFrame&>(frame).bitmap(), geometry_, followCorner_, *window_);
    }

  private:
    GrabGeometry geometry_;
    platform::CaptureBitmap::Transfer transfer_;
    std::unique_ptr<platform::OuterRectTracker> window_;
    Point followCorner_;
};

}  // namespace

void ReleaseCaptureSurface() {
    // Of the surface only the bitmap holds anything on this display: its image and shared-memory segment.
    Surface.geometry.window = 0;
    Surface.bitmapReadable = false;
    CaptureBitmap = nullptr;
    Surface.bitmap.reset();
    Surface.windowPlace.reset();
}

void PrepareCaptureSurface(const CaptureSettings& settings) {
    ReleaseCaptureSurface();

    Surface.geometry.window = settings.targetWindow;
    Surface.windowPlace = platform::windowList().trackOuterRect(settings.targetWindow);
    Surface.geometry.mode = settings.mode;
    Surface.geometry.includeCursor = settings.includeCursor;

    const platform::Size screen = platform::screenCapture().displaySize();
    ScreenWidth = screen.width;
    ScreenHeight = screen.height;
    Surface.geometry.screen = screen;

    CaptureRect = screenBoundedCaptureRect(settings.area, screen.width, screen.height);
    if (!frameSizeRecordable(CaptureRect.width(), CaptureRect.height())) {
        Application.MessageBox(captureAreaTooLargeMessage(CaptureRect.width(), CaptureRect.height()),
                               AppTitle, MB_OK | MB_ICONERROR);
        return;
    }
    Surface.geometry.area = CaptureRect;

    Surface.bitmap =
        platform::screenCapture().createBitmap(CaptureRect.width(), CaptureRect.height(), transfer());
    CaptureBitmap = Surface.bitmap.get();
    if (!CaptureBitmap) {
        Application.MessageBox(
            "Memory Bitmap Error\r\n\r\nFailed to create a memory bitmap to store captured screen images.\n"
            "It is recommended that you restart the application.",
            AppTitle, MB_OK | MB_ICONERROR);
        return;
    }

    if (!platform::rowsConvertible(CaptureBitmap->pixels().layout)) {
        Application.MessageBox(
            "Failed to select bitmap into memory DC.\n\nThis is a Windows GDI error and should not occur "
            "again "
            "after the\noperating system reboots. If the problem persists, your system\nmay not support AVI "
            "screen capturing.",
            "SelectObject Failed", MB_OK | MB_ICONERROR);
        return;
    }
    Surface.bitmapReadable = true;

    // A test copy from the source's own corner.
    Point origin{0, 0};
    bool copied = true;
    if (Surface.geometry.window) {
        const std::optional<platform::Rect> outer = sourceWindowRect(Surface.geometry.window);
        copied = outer.has_value();
        if (outer) origin = {outer->left, outer->top};
    }
    if (copied) copied = CaptureBitmap->copyFromScreen(origin.x, origin.y, screen);
    if (!copied)
        Application.MessageBox("Failed to copy screen image into memory.", "BitBlt Failed",
                               MB_OK | MB_ICONERROR);
}

bool CaptureSurfaceReady() {
    return CaptureBitmap != nullptr && Surface.bitmapReadable;
}

std::unique_ptr<recording::FrameSource> MakeCaptureSource() {
    if (!CaptureSurfaceReady()) return nullptr;
    return std::make_unique<ScreenFrameSource>(Surface.geometry, transfer());
}

bool GrabFrame() {
    // Without a readable bitmap there is nothing a frame could be extracted from.
    if (!CaptureBitmap || !Surface.bitmapReadable || !Surface.windowPlace) return false;
    return grabInto(*CaptureBitmap, Surface.geometry, Surface.followCorner, *Surface.windowPlace);
}

bool DrawCursor() {
    if (!CaptureBitmap || !Surface.bitmapReadable) return false;
    const GrabGeometry& g = Surface.geometry;
    const std::optional<platform::Rect> outer =
        g.mode == CaptureMode::Window ? sourceWindowRect(g.window) : std::optional<platform::Rect>{};
    return drawCursorFor(CaptureBitmap->pixels(), g, outer, Surface.followCorner);
}

std::optional<FrameHeaderBlock> BuildFrameHeader(const BitmapDescription& bitmap) {
    const uint16_t depth = roundedDepth(bitmap.planes, bitmap.bitsPerPixel);
    const std::optional<uint32_t> imageSize = dibImageSize(depth, bitmap.width, bitmap.height);
    if (!imageSize) return std::nullopt;
    FrameHeaderBlock block(colourTableEntries(depth));
    BITMAPINFOHEADER& header = block.info();
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = bitmap.width;
    header.biHeight = bitmap.height;
    header.biPlanes = bitmap.planes;
    header.biBitCount = bitmap.bitsPerPixel;
    header.biCompression = 0;
    header.biSizeImage = *imageSize;
    header.biClrUsed = colourTableEntries(depth);
    return block;
}

std::optional<FrameHeaderBlock> BuildFrameHeader(const platform::CaptureBitmap* bitmap) {
    if (!bitmap) return std::nullopt;
    return BuildFrameHeader(BitmapDescription{bitmap->width(), bitmap->height(),
                                              static_cast<uint16_t>(bitmap->planes()),
                                              static_cast<uint16_t>(bitmap->bitsPerPixel())});
}

void ExtractFrame(uint8_t* frameBuffer) {
    if (!CaptureBitmap || !Surface.bitmapReadable || !frameBuffer || FrameHeader.empty()) return;
    const std::optional<FrameHeaderBlock> block = BuildFrameHeader(CaptureBitmap);
    if (!block) return;
    // The buffer was allocated from the header as it stands; a larger frame would overrun it, and a
    // header claiming more would make the writer read past it.
    const uint32_t capacity = FrameHeader.info().biSizeImage;
    if (block->info().biSizeImage > capacity) return;
    std::memcpy(&FrameHeader.info(), &block->info(), sizeof(BITMAPINFOHEADER));

    const BITMAPINFOHEADER& header = FrameHeader.info();
    const uint16_t depth = roundedDepth(header.biPlanes, header.biBitCount);
    platform::writeBottomUpRows(CaptureBitmap->pixels(), depth,
                                static_cast<size_t>(dibRowSize(depth, header.biWidth)), frameBuffer,
                                header.biSizeImage);
}
