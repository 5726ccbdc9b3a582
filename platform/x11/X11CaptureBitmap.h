// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The capture bitmap over X11. With MIT-SHM the server writes the pixels straight into a shared-memory
// segment; without it (a remote display, or the extension missing) each copy travels through the
// connection.
// Internal to platform/.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>

#include "platform/CaptureBitmap.h"

namespace platform::x11 {

struct ImageDeleter {
    void operator()(XImage* image) const;
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

// A System V segment attached on both sides, detached from both when it goes.
class SharedSegment {
  public:
    // Null when the segment cannot be made, or the server cannot attach it (it runs elsewhere).
    static std::unique_ptr<SharedSegment> attach(Display* display, size_t bytes);
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    XShmSegmentInfo& info() { return info_; }
    char* address() const { return info_.shmaddr; }

  private:
    explicit SharedSegment(Display* display) : display_(display) {}
    Display* display_;
    XShmSegmentInfo info_{};
    bool serverAttached_ = false;
};

// The shared segment that copies of parts of the screen pass through on their way into a bitmap (the
// server writes an area's rows packed, not at the bitmap's stride). One per screen capture, grown as
// needed; used on one thread. Shared by the bitmaps that use it and gone with the last of them.
class StagingSegment {
  public:
    explicit StagingSegment(Display* display) : display_(display) {}
    // A segment of at least bytes; null when none can be made.
    SharedSegment* reserve(size_t bytes);

  private:
    Display* display_;
    std::unique_ptr<SharedSegment> segment_;
    size_t bytes_ = 0;
};

class X11CaptureBitmap final : public CaptureBitmap {
  public:
    // staging, when given, lets a shared-memory bitmap copy parts of the screen.
    static std::unique_ptr<X11CaptureBitmap> create(Display* display, int width, int height,
                                                    Transfer transfer,
                                                    std::shared_ptr<StagingSegment> staging = nullptr);

    bool sharedMemory() const override { return segment_ != nullptr; }
    const PixelView& pixels() const override { return pixels_; }
    bool copyFromScreen(int x, int y, Size screen) override;
    bool copyAreasFromScreen(int x, int y, const std::vector<Rect>& areas, Size screen) override;

  private:
    explicit X11CaptureBitmap(Display* display) : display_(display) {}
    bool copyShared(int x, int y, int visibleX, int visibleY, int visibleWidth, int visibleHeight);
    bool copyPlain(int visibleX, int visibleY, int visibleWidth, int visibleHeight, int intoX, int intoY);

    Display* display_;
    std::unique_ptr<SharedSegment> segment_;  // while shared; outlives the image that points into it
    std::shared_ptr<StagingSegment> staging_;
    ImageHandle image_;
    PixelView pixels_;
};

}  // namespace platform::x11
