#include "grabreel/recorder/ScreenGrabber.h"

#include <cstring>
#include <memory>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "platform/CaptureBitmap.h"
#include "platform/Cursor.h"
#include "platform/X11Display.h"
#include "platform/X11Windows.h"

using platform::Point;

FrameHeaderBlock::FrameHeaderBlock(uint32_t colourEntries)
    : bytes_(sizeof(BITMAPINFOHEADER) + 4 * static_cast<size_t>(colourEntries), 0) {}

FrameHeaderBlock FrameHeader;
platform::CaptureBitmap* CaptureBitmap = nullptr;
bool CaptureWithSharedMemory = true;

namespace {

// The capture surface: the source (the screen, or the window TargetWindow named when it was made) and
// the bitmap the copies land in, held together and released together.
struct CaptureSurface {
    platform::WindowId window = 0;
    std::unique_ptr<platform::CaptureBitmap> bitmap;
    bool bitmapReadable = false;  // its pixel format is one the frames can be extracted from
    Point followCorner;           // the follow-mouse rectangle's corner in the latest frame
};
CaptureSurface Surface;

// The source window's outer rectangle (its frame included) where it is now; nothing without a window
// or when it has gone.
std::optional<platform::Rect> sourceWindowRect() {
    if (!Surface.window) return std::nullopt;
    return platform::windowOuterRect(Surface.window);
}

bool drawCursorAt(Point origin) {
    const std::optional<platform::CursorImage> cursor = platform::CursorImage::current();
    if (!cursor) return false;
    platform::blendCursor(CaptureBitmap->pixels(), *cursor,
                          cursorDrawPosition(cursor->position(), cursor->hotspot(), origin));
    return true;
}

}  // namespace

CaptureMode CurrentCaptureMode() {
    if (CaptureForm && CaptureForm->RectRgnRBtn->isChecked()) return CaptureMode::FollowMouse;
    if (CaptureForm && CaptureForm->SpecRBtn->isChecked()) return CaptureMode::Window;
    return CaptureMode::EntireScreen;
}

void ReleaseCaptureSurface() {
    // Of the surface only the bitmap holds anything on this display: its image and shared-memory segment.
    Surface.window = 0;
    Surface.bitmapReadable = false;
    CaptureBitmap = nullptr;
    Surface.bitmap.reset();
}

void PrepareCaptureSurface() {
    ReleaseCaptureSurface();

    Surface.window = TargetWindow;

    const platform::Size screen = platform::displaySize();
    ScreenWidth = screen.width;
    ScreenHeight = screen.height;

    if (CaptureForm) {
        if (CaptureForm->RectRgnRBtn->isChecked()) {
            CaptureRect = {0, 0, CaptureForm->WSpinEdit->value(), CaptureForm->HSpinEdit->value()};
        } else {
            const int32_t left = CaptureForm->RLeft->value();
            const int32_t top = CaptureForm->RTop->value();
            CaptureRect = {left, top, left + CaptureForm->RWidth->value(),
                           top + CaptureForm->RHeight->value()};
        }
    }
    CaptureRect = screenBoundedCaptureRect(CaptureRect, screen.width, screen.height);
    if (!frameSizeRecordable(CaptureRect.width(), CaptureRect.height())) {
        Application.MessageBox(captureAreaTooLargeMessage(CaptureRect.width(), CaptureRect.height()),
                               AppTitle, MB_OK | MB_ICONERROR);
        return;
    }

    Surface.bitmap = platform::CaptureBitmap::create(CaptureRect.width(), CaptureRect.height(),
                                                     CaptureWithSharedMemory
                                                         ? platform::CaptureBitmap::Transfer::Automatic
                                                         : platform::CaptureBitmap::Transfer::PlainOnly);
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
    if (Surface.window) {
        const std::optional<platform::Rect> outer = sourceWindowRect();
        copied = outer.has_value();
        if (outer) origin = {outer->left, outer->top};
    }
    if (copied) copied = CaptureBitmap->copyFromScreen(origin.x, origin.y, screen);
    if (!copied)
        Application.MessageBox("Failed to copy screen image into memory.", "BitBlt Failed",
                               MB_OK | MB_ICONERROR);
}

bool GrabFrame() {
    // Without a readable bitmap there is nothing a frame could be extracted from.
    if (!CaptureBitmap || !Surface.bitmapReadable) return false;
    const CaptureMode mode = CurrentCaptureMode();
    const platform::Size screen = platform::displaySize();

    if (mode == CaptureMode::FollowMouse) {
        const std::optional<Point> pointer = platform::pointerPosition();
        if (!pointer) return false;
        const platform::Rect area =
            followMouseRect(*pointer, CaptureRect.width(), CaptureRect.height(), screen.width, screen.height);
        if (!CaptureBitmap->copyFromScreen(area.left, area.top, screen)) return false;
        Surface.followCorner = {area.left, area.top};
        if (IncludeCursor) drawCursorAt(Surface.followCorner);
        return true;
    }

    // The window is looked up every frame, so the copy follows it when it moves.
    std::optional<platform::Rect> outer;
    Point source{0, 0};
    if (Surface.window) {
        outer = sourceWindowRect();
        if (!outer) return false;  // the window has gone
        source = {outer->left, outer->top};
    }
    if (!CaptureBitmap->copyFromScreen(source.x + CaptureRect.left, source.y + CaptureRect.top, screen))
        return false;
    if (IncludeCursor) {
        if (const std::optional<Point> origin = cursorOrigin(mode, outer, CaptureRect, {}))
            drawCursorAt(*origin);
    }
    return true;
}

bool DrawCursor() {
    if (!CaptureBitmap || !Surface.bitmapReadable) return false;
    const CaptureMode mode = CurrentCaptureMode();
    const std::optional<platform::Rect> outer =
        mode == CaptureMode::Window ? sourceWindowRect() : std::optional<platform::Rect>{};
    const std::optional<Point> origin = cursorOrigin(mode, outer, CaptureRect, Surface.followCorner);
    return origin && drawCursorAt(*origin);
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

void ExtractFrame() {
    if (!CaptureBitmap || !Surface.bitmapReadable || !CaptureForm || !CaptureForm->FrameBuffer ||
        FrameHeader.empty())
        return;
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
                                static_cast<size_t>(dibRowSize(depth, header.biWidth)),
                                CaptureForm->FrameBuffer.get(), header.biSizeImage);
}
