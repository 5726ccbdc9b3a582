// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/ScreenGrabber.h"

#include <memory>

#include "grabreel/recorder/CaptureGeometry.h"
#include "grabreel/recorder/StaleAreas.h"
#include "platform/CaptureBitmap.h"
#include "platform/Cursor.h"
#include "platform/PlatformLoader.h"

using platform::Point;

bool CaptureWithSharedMemory = true;

namespace {

// Where the copies come from and how they are placed, fixed when the source is made; the display size
// is read then, not at every frame (a copy past a later, smaller screen fails and ends the recording
// like any failed copy).
struct GrabGeometry {
    CaptureMode mode = CaptureMode::EntireScreen;
    platform::WindowId window = 0;
    platform::Rect area;
    bool includeCursor = false;
    platform::Size screen;
};

platform::CaptureBitmap::Transfer transfer() {
    return CaptureWithSharedMemory ? platform::CaptureBitmap::Transfer::Automatic
                                   : platform::CaptureBitmap::Transfer::PlainOnly;
}

// Draws the cursor into pixels where it lies relative to the frame's origin for g's mode: the window's
// outer rectangle in window mode, the rectangle's corner in follow mode. The area drawn over (frame
// coordinates); nothing when nothing was drawn.
std::optional<platform::Rect> DrawCursor(const platform::PixelView& pixels, const GrabGeometry& g,
                                         const std::optional<platform::Rect>& windowOuter,
                                         Point followCorner) {
    const std::optional<Point> origin = cursorOrigin(g.mode, windowOuter, g.area, followCorner);
    if (!origin) return std::nullopt;
    const std::optional<platform::CursorImage> cursor = platform::screenCapture().cursorImage();
    if (!cursor) return std::nullopt;
    const Point at = cursorDrawPosition(cursor->position(), cursor->hotspot(), *origin);
    platform::blendCursor(pixels, *cursor, at);
    return platform::Rect{at.x, at.y, at.x + cursor->width(), at.y + cursor->height()};
}

// One frame of g into bitmap: the copy (of plan's areas only, when it does not say whole), then the
// cursor when asked. The only requests per frame are the copy, the window's place (window mode), the
// pointer (follow mode) and the cursor image (when drawn). cursorArea learns where the cursor was drawn.
bool GrabFrame(platform::CaptureBitmap& bitmap, const GrabGeometry& g, const recording::CopyPlan& plan,
               Point& followCorner, platform::OuterRectTracker& window, std::string& why,
               std::optional<platform::Rect>& cursorArea) {
    std::optional<platform::Rect> outer;
    Point source{g.area.left, g.area.top};
    if (g.mode == CaptureMode::FollowMouse) {
        const std::optional<Point> pointer = platform::screenCapture().pointerPosition();
        if (!pointer) {
            why = "The pointer could no longer be found.";
            return false;
        }
        const platform::Rect area =
            followMouseRect(*pointer, g.area.width(), g.area.height(), g.screen.width, g.screen.height);
        source = {area.left, area.top};
    } else if (g.window) {
        // The window is looked up every frame, so the copy follows it when it moves.
        outer = window.current();
        if (!outer) {
            // The back end may know more (a portal's window whose sharing stopped).
            why = platform::screenCapture().failureReason();
            if (why.empty()) why = "The window being recorded has closed.";
            return false;
        }
        source = {outer->left + g.area.left, outer->top + g.area.top};
    }
    const bool copied = plan.whole ? bitmap.copyFromScreen(source.x, source.y, g.screen)
                                   : bitmap.copyAreasFromScreen(source.x, source.y, plan.areas, g.screen);
    if (!copied) {
        why = platform::screenCapture().failureReason();
        if (why.empty()) why = "The screen could no longer be copied.";
        return false;
    }
    if (g.mode == CaptureMode::FollowMouse) followCorner = source;
    cursorArea.reset();
    if (g.includeCursor) cursorArea = DrawCursor(bitmap.pixels(), g, outer, followCorner);
    return true;
}

class BitmapFrame final : public recording::CapturedFrame {
  public:
    BitmapFrame(std::unique_ptr<platform::CaptureBitmap> bitmap, size_t index)
        : bitmap_(std::move(bitmap)), index_(index) {}
    const platform::PixelView& pixels() const override { return bitmap_->pixels(); }
    platform::CaptureBitmap& bitmap() { return *bitmap_; }
    size_t index() const { return index_; }  // among the source's frames, for its stale areas

  private:
    std::unique_ptr<platform::CaptureBitmap> bitmap_;
    size_t index_;
};

// Full motion: after this many copies with most of the area drawn since the one before, the watch on
// drawing is let go and copies are whole, so no frame pays for a round trip and the server for region
// bookkeeping that save nothing; after kPausedCopies copies the watch starts again, to see whether the
// screen has calmed. Copies with little or nothing drawn between them (a screen drawn at about the
// copies' rate) break the run only when kCalmCopies come in a row.
constexpr int kMotionCopiesBeforePause = 8;
constexpr int kCalmCopies = 3;
constexpr int kPausedCopies = 30;

// A fixed area of the screen (not a window, which moves, nor the pointer's rectangle) is watched for
// drawing: each frame then fetches only what was drawn since it was last filled, and a copy with nothing
// drawn since the one before fetches nothing and says the picture is unchanged. The cursor, drawn by
// this side, is fetched again where it lay; a copy with the cursor never says unchanged.
class ScreenFrameSource final : public recording::FrameSource {
  public:
    ScreenFrameSource(const GrabGeometry& geometry, const platform::PixelView& made)
        : geometry_(geometry),
          window_(platform::windowList().trackOuterRect(geometry.window)),
          stale_(platform::Rect{geometry.area.left, geometry.area.top, geometry.area.right,
                                geometry.area.bottom}) {
        format_.width = made.width;
        format_.height = made.height;
        format_.layout = made.layout;
        format_.bytesPerLine = made.bytesPerLine;
        format_.topRowFirst = true;
        watched_ = geometry.mode != CaptureMode::FollowMouse && !geometry.window;
        if (watched_) changes_ = platform::screenCapture().watchChanges();
        watched_ = changes_ != nullptr;
    }
    recording::FrameFormat format() const override { return format_; }
    std::unique_ptr<recording::CapturedFrame> makeFrame() override {
        auto bitmap = platform::screenCapture().createBitmap(geometry_.area.width(), geometry_.area.height(),
                                                             transfer());
        if (!bitmap || !platform::rowsConvertible(bitmap->pixels().layout)) return nullptr;
        return std::make_unique<BitmapFrame>(std::move(bitmap), stale_.addFrame());
    }
    bool copy(recording::CapturedFrame& captured) override {
        auto& frame = static_cast<BitmapFrame&>(captured);
        recording::CopyChange change = recording::CopyChange::Unknown;
        bool restarted = false, motion = false;
        if (!changes_ && watched_ && ++pausedCopies_ > kPausedCopies) {
            // What was drawn during the pause is not known: this copy is whole, and the watch, begun
            // before it, tells the next one what was drawn since.
            pausedCopies_ = 0;
            changes_ = platform::screenCapture().watchChanges();
            // A new watch reports the whole screen first, which this copy fetches anyway.
            if (changes_) changes_->take();
            stale_.everything();
            restarted = true;
        } else if (changes_) {
            // What was drawn is taken before the copy: drawing during the copy is fetched again next time.
            if (std::optional<std::vector<platform::Rect>> drawn = changes_->take()) {
                motion = stale_.mostlyDrawn(*drawn);
                const bool any = stale_.changed(*drawn);
                change = any || geometry_.includeCursor || !copiedBefore_ ? recording::CopyChange::Changed
                                                                          : recording::CopyChange::Unchanged;
            } else {
                stale_.everything();
            }
        }
        const recording::CopyPlan plan =
            changes_ ? stale_.planFor(frame.index()) : recording::CopyPlan{true, {}};
        std::optional<platform::Rect> cursorArea;
        if (!GrabFrame(frame.bitmap(), geometry_, plan, followCorner_, *window_, why_, cursorArea)) {
            stale_.everything();  // a failed copy leaves the frame unspecified
            return false;
        }
        stale_.updated(frame.index());
        if (cursorArea) stale_.drawnInto(frame.index(), *cursorArea);
        if (changes_) {
            if (restarted) {
                motionCopies_ = kMotionCopiesBeforePause - 1;  // one more pauses it again
                calmCopies_ = 0;
            } else if (motion) {
                ++motionCopies_;
                calmCopies_ = 0;
            } else if (++calmCopies_ >= kCalmCopies) {
                motionCopies_ = 0;
            }
            if (motionCopies_ >= kMotionCopiesBeforePause) {
                changes_.reset();
                pausedCopies_ = 0;
                motionCopies_ = 0;
            }
        }
        copiedBefore_ = true;
        change_ = change;
        return true;
    }
    std::string failureReason() const override { return why_; }
    recording::CopyChange lastCopyChange() const override { return change_; }

  private:
    GrabGeometry geometry_;
    recording::FrameFormat format_;
    std::unique_ptr<platform::OuterRectTracker> window_;
    Point followCorner_;
    std::string why_;
    std::unique_ptr<platform::ScreenChanges> changes_;  // null: every copy is whole
    bool watched_ = false;                              // the area can be watched (changes_ may pause)
    int motionCopies_ = 0;                              // copies with full motion since the last calm run
    int calmCopies_ = 0;                                // copies in a row without full motion
    int pausedCopies_ = 0;
    recording::StaleAreas stale_;
    bool copiedBefore_ = false;
    recording::CopyChange change_ = recording::CopyChange::Unknown;
};

recording::StartFailure sourceFailure(std::string text, std::string caption = {}) {
    return {recording::StartFailure::Stage::Source, std::move(text), std::move(caption)};
}

}  // namespace

recording::Made<recording::FrameSource> PrepareCaptureSurface(const CaptureSettings& settings,
                                                              PreparedSurface* prepared) {
    GrabGeometry geometry;
    geometry.mode = settings.mode;
    geometry.window = settings.targetWindow;
    // A window with a picture of its own (a Wayland portal's) is what is copied only when a window is
    // asked for; the screen's size and copies are then that picture's.
    const bool windowApart = platform::windowList().chosenInDialog(geometry.window);
    if (windowApart && settings.mode != CaptureMode::Window) geometry.window = 0;
    platform::screenCapture().selectSource(geometry.window);
    geometry.includeCursor = settings.includeCursor;
    geometry.screen = platform::screenCapture().displaySize();
    if (geometry.screen == platform::Size{})
        if (std::string why = platform::screenCapture().failureReason(); !why.empty())
            return sourceFailure(std::move(why));
    geometry.area = screenBoundedCaptureRect(settings.area, geometry.screen.width, geometry.screen.height);
    if (prepared)
        *prepared = {geometry.area, geometry.window && windowApart ? platform::Size{} : geometry.screen};
    // A desktop that does not tell where the pointer is (a Wayland portal without cursor metadata)
    // cannot have a rectangle follow it: refused here rather than recording nothing.
    if (geometry.mode == CaptureMode::FollowMouse && !platform::screenCapture().pointerPosition())
        return sourceFailure(
            "This desktop does not tell where the pointer is, so no rectangle can follow it.");
    if (!frameSizeRecordable(geometry.area.width(), geometry.area.height()))
        return sourceFailure(captureAreaTooLargeMessage(geometry.area.width(), geometry.area.height()));

    // The test copy goes into a bitmap of the frames' own kind, which also tells the frames' format.
    std::unique_ptr<platform::CaptureBitmap> bitmap =
        platform::screenCapture().createBitmap(geometry.area.width(), geometry.area.height(), transfer());
    if (!bitmap)
        return sourceFailure(
            "Memory Bitmap Error\r\n\r\nFailed to create a memory bitmap to store captured screen images.\n"
            "It is recommended that you restart the application.");
    if (!platform::rowsConvertible(bitmap->pixels().layout))
        return sourceFailure(
            "Failed to select bitmap into memory DC.\n\nThis is a Windows GDI error and should not occur "
            "again "
            "after the\noperating system reboots. If the problem persists, your system\nmay not support AVI "
            "screen capturing.",
            "SelectObject Failed");

    Point origin{0, 0};
    bool copied = true;
    if (geometry.window) {
        const std::optional<platform::Rect> outer = platform::windowList().outerRect(geometry.window);
        copied = outer.has_value();
        if (outer) origin = {outer->left, outer->top};
    }
    if (copied) copied = bitmap->copyFromScreen(origin.x, origin.y, geometry.screen);
    if (!copied) return sourceFailure("Failed to copy screen image into memory.", "BitBlt Failed");
    return std::make_unique<ScreenFrameSource>(geometry, bitmap->pixels());
}
