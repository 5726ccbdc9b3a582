// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11CaptureBitmap.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11/X11ErrorTrap.h"

namespace platform::x11 {

// XDestroyImage frees a plain image's pixels with free(); a shared image (it names its segment in
// obdata) keeps them, as they are the segment's.
void ImageDeleter::operator()(XImage* image) const {
    if (!image) return;
    // Images laid over a borrowed segment, such as the parts made in copyShared, take this branch
    // too, because XShmCreateImage stores the segment info in obdata.
    if (image->obdata) image->data = nullptr;
    XDestroyImage(image);
}

// The segment is marked for removal as soon as the server has attached it, so it goes away with the
// last detach even if this process dies first.
std::unique_ptr<SharedSegment> SharedSegment::attach(Display* display, size_t bytes) {
    // The object exists before the first step so that its destructor undoes just what was reached:
    // nothing after a failed shmget or shmat, and only the local mapping when the server refuses.
    std::unique_ptr<SharedSegment> segment(new SharedSegment(display));
    XShmSegmentInfo& info = segment->info_;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return nullptr;
    void* address = shmat(info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    info.shmaddr = static_cast<char*>(address);
    info.readOnly = False;
    {
        // A server on another machine cannot reach the segment and answers with an error.
        X11ErrorTrap trap(display);
        // XShmAttach only queues the request; failed() makes the round trip that brings a refusal
        // back, so the answer is known before the trap closes.
        segment->serverAttached_ = XShmAttach(display, &info) && !trap.failed();
    }
    // Must follow that round trip: with the id removed earlier, the server's own attach could
    // fail. The mapping made above stays usable until the destructor's shmdt.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!segment->serverAttached_) return nullptr;
    return segment;
}

SharedSegment::~SharedSegment() {
    if (serverAttached_) {
        XShmDetach(display_, &info_);
        // The detach is only queued until this round trip, after which the server has let go of
        // the segment and no earlier request can still be writing to it.
        XSync(display_, False);
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
}

namespace {

// The view borrows the image's pixels without copying them, so it holds only while the image and
// its data stay in place; create therefore takes it last.
PixelView viewOf(XImage* image) {
    PixelView view;
    view.data = reinterpret_cast<uint8_t*>(image->data);
    view.width = image->width;
    view.height = image->height;
    view.bytesPerLine = image->bytes_per_line;
    view.layout.depth = image->depth;
    view.layout.bitsPerPixel = image->bits_per_pixel;
    view.layout.redMask = static_cast<uint32_t>(image->red_mask);
    view.layout.greenMask = static_cast<uint32_t>(image->green_mask);
    view.layout.blueMask = static_cast<uint32_t>(image->blue_mask);
    view.layout.msbFirst = image->byte_order == MSBFirst;
    return view;
}

// Counts whole lines with their padding: 100 x 50 pixels at 32 bits give 400 bytes a line and
// 20000 in all.
size_t imageBytes(const XImage* image) {
    return static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
}

// Tells only that the server offers the extension. A remote server may offer it too, so
// SharedSegment::attach still has to find out whether memory can be shared.
bool sharedMemoryAvailable(Display* display) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

}  // namespace

// Grows but never shrinks: after a request for 4000 bytes, one for 3000 gets the same segment and
// one for 9000 replaces it. The old segment goes before the new one is made, so the two never
// exist together and a pointer from an earlier call is then dead. After a failure the size is 0,
// and the next call tries again.
SharedSegment* StagingSegment::reserve(size_t bytes) {
    if (segment_ && bytes_ >= bytes) return segment_.get();
    segment_.reset();
    bytes_ = 0;
    segment_ = SharedSegment::attach(display_, bytes);
    if (segment_) bytes_ = bytes;
    return segment_.get();
}

std::unique_ptr<X11CaptureBitmap> X11CaptureBitmap::create(Display* display, int width, int height,
                                                           Transfer transfer,
                                                           std::shared_ptr<StagingSegment> staging) {
    // One bad dimension resets both, so 0 x 50 becomes 1 x 1 and the image calls below get a size
    // they accept.
    if (width < 1 || height < 1) width = height = 1;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));

    std::unique_ptr<X11CaptureBitmap> bitmap(new X11CaptureBitmap(display));
    if (transfer == Transfer::Automatic && sharedMemoryAvailable(display)) {
        // The segment's size depends on the image's line length, so the image is made first,
        // against this temporary info. If no segment can be attached, the image is dropped and the
        // plain path below takes over.
        XShmSegmentInfo probe{};
        ImageHandle image(XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &probe,
                                          static_cast<unsigned>(width), static_cast<unsigned>(height)));
        if (image) {
            if (auto segment = SharedSegment::attach(display, imageBytes(image.get()))) {
                image->data = segment->address();
                // XShmGetImage finds the segment through obdata, which still points at the local
                // probe. The info lives inside the heap object, so its address survives the move
                // into the bitmap.
                image->obdata = reinterpret_cast<char*>(&segment->info());
                std::memset(image->data, 0, imageBytes(image.get()));
                bitmap->segment_ = std::move(segment);
                bitmap->image_ = std::move(image);
                // Only a shared bitmap keeps the staging segment; a plain one has none, and
                // copyAreasFromScreen then copies everything.
                bitmap->staging_ = std::move(staging);
            }
        }
    }
    if (!bitmap->image_) {
        // Given 0 bytes per line, Xlib works out the length itself, padded to 32 bits: 3 pixels of
        // 16 bits take 6 bytes and are padded to 8.
        ImageHandle image(XCreateImage(display, visual, depth, ZPixmap, 0, nullptr,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0));
        if (!image) return nullptr;
        // The pixels come from calloc because XDestroyImage releases them with free(); they also
        // start out black.
        image->data = static_cast<char*>(std::calloc(imageBytes(image.get()), 1));
        if (!image->data) return nullptr;
        bitmap->image_ = std::move(image);
    }
    bitmap->pixels_ = viewOf(bitmap->image_.get());
    return bitmap;
}

// Clips the bitmap's area to the screen, since the server refuses a read that reaches past the
// root window. A bitmap 100 wide at x = -30 has left 0 and right 70: 70 columns are read and land
// 30 pixels in.
bool X11CaptureBitmap::copyFromScreen(int x, int y, Size screen) {
    const int w = width(), h = height();
    const int left = std::max(x, 0), top = std::max(y, 0);
    // In 64 bits: x + w can pass the range of int for areas far off the screen.
    const auto right = static_cast<int>(std::min<int64_t>(int64_t{x} + w, screen.width));
    const auto bottom = static_cast<int>(std::min<int64_t>(int64_t{y} + h, screen.height));
    // Nothing is visible, as with x = 2000 on a screen 1920 wide, where right is 1920. That counts
    // as a successful copy of black.
    if (right <= left || bottom <= top) {
        std::memset(image_->data, 0, imageBytes(image_.get()));
        return true;
    }
    if (segment_) return copyShared(x, y, left, top, right - left, bottom - top);
    return copyPlain(left, top, right - left, bottom - top, left - x, top - y);
}

// The areas are in the bitmap's own coordinates, and pixels outside them keep their earlier
// content. On a false return, areas handled before the failure have already been updated.
bool X11CaptureBitmap::copyAreasFromScreen(int x, int y, const std::vector<Rect>& areas, Size screen) {
    const int w = width(), h = height();
    // Parts are copied only where the whole bitmap lies on the screen; anything else is copied whole.
    const bool onScreen =
        x >= 0 && y >= 0 && int64_t{x} + w <= screen.width && int64_t{y} + h <= screen.height;
    if (!segment_ || !staging_ || !onScreen) return copyFromScreen(x, y, screen);
    const Window root = DefaultRootWindow(display_);
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const XImage* base = image_.get();
    const size_t pixelBytes = static_cast<size_t>(base->bits_per_pixel / 8);
    const size_t line = static_cast<size_t>(base->bytes_per_line);
    // A refused attach inside reserve is counted by that call's own inner trap, so it leads to the
    // whole copy below and does not make this trap fail.
    X11ErrorTrap trap(display_, X11ErrorTrap::Collect::RepliedOnly);
    for (const Rect& wanted : areas) {
        // With a bitmap 100 wide, a wanted span of 90 to 130 shrinks to 90 to 100; an area wholly
        // outside ends up empty and is skipped.
        const Rect area{std::max(wanted.left, 0), std::max(wanted.top, 0), std::min(wanted.right, w),
                        std::min(wanted.bottom, h)};
        if (area.width() <= 0 || area.height() <= 0) continue;
        // The bitmap's line length is enough for each row, as a clipped area is never wider than
        // the bitmap. One segment serves all the areas because each is copied out before the next
        // is read in.
        SharedSegment* staging = staging_->reserve(static_cast<size_t>(area.height()) * line);
        if (!staging) return copyFromScreen(x, y, screen);
        ImageHandle part(XShmCreateImage(display_, visual, static_cast<unsigned>(base->depth), ZPixmap,
                                         nullptr, &staging->info(), static_cast<unsigned>(area.width()),
                                         static_cast<unsigned>(area.height())));
        if (!part) return false;
        part->data = staging->address();
        if (!XShmGetImage(display_, root, part.get(), x + area.left, y + area.top, AllPlanes) ||
            trap.failed())
            return false;
        const auto partLine = static_cast<size_t>(part->bytes_per_line);
        const size_t used = static_cast<size_t>(area.width()) * pixelBytes;
        // With 4-byte pixels and 400-byte lines, an area at left 10, top 2 starts at 2 * 400 + 10
        // * 4 = 840.
        uint8_t* to = reinterpret_cast<uint8_t*>(base->data) + static_cast<size_t>(area.top) * line +
                      static_cast<size_t>(area.left) * pixelBytes;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(staging->address());
        for (int row = 0; row < area.height(); ++row, to += line, from += partLine)
            std::memcpy(to, from, used);
    }
    return true;
}

bool X11CaptureBitmap::copyShared(int x, int y, int visibleX, int visibleY, int visibleWidth,
                                  int visibleHeight) {
    const Window root = DefaultRootWindow(display_);
    X11ErrorTrap trap(display_, X11ErrorTrap::Collect::RepliedOnly);
    // When all of it is visible, the server's layout is the bitmap's own, so the pixels arrive in
    // place and nothing has to move.
    if (visibleWidth == width() && visibleHeight == height())
        return XShmGetImage(display_, root, image_.get(), x, y, AllPlanes) && !trap.failed();

    // The server copies only what is on the screen: the visible part arrives packed at the start of the
    // segment, then each row moves to its place (last row first, as every row moves down or stays), and
    // the rest is blackened.
    const XImage* base = image_.get();
    // This second image describes the same segment with shorter lines. It fits because the visible
    // part is no larger than the bitmap.
    ImageHandle part(XShmCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)),
                                     static_cast<unsigned>(base->depth), ZPixmap, nullptr, &segment_->info(),
                                     static_cast<unsigned>(visibleWidth),
                                     static_cast<unsigned>(visibleHeight)));
    if (!part) return false;
    part->data = segment_->address();
    const bool copied =
        XShmGetImage(display_, root, part.get(), visibleX, visibleY, AllPlanes) && !trap.failed();
    const auto partLine = static_cast<size_t>(part->bytes_per_line);
    if (!copied) return false;

    const size_t pixelBytes = static_cast<size_t>(base->bits_per_pixel / 8);
    const size_t line = static_cast<size_t>(base->bytes_per_line);
    const size_t intoX = static_cast<size_t>(visibleX - x) * pixelBytes;
    const size_t intoY = static_cast<size_t>(visibleY - y);
    const size_t used = static_cast<size_t>(visibleWidth) * pixelBytes;
    uint8_t* data = reinterpret_cast<uint8_t*>(base->data);
    for (size_t row = static_cast<size_t>(visibleHeight); row-- > 0;) {
        uint8_t* to = data + (row + intoY) * line;
        // Source and target can overlap within a row, hence memmove. For a 100 x 50 bitmap at x =
        // -30, y = 0 with 4-byte pixels, packed lines are 280 bytes and full ones 400, so row 49
        // moves from 13720 to 19720.
        std::memmove(to + intoX, data + row * partLine, used);
        // The margins are cleared only after the move, because the packed row may lie in them: in
        // that example row 0 starts in bytes 0 to 119, which become its left margin.
        std::memset(to, 0, intoX);
        std::memset(to + intoX + used, 0, line - intoX - used);
    }
    // The rows above are cleared after the loop, as they held packed rows still waiting to be
    // moved.
    std::memset(data, 0, intoY * line);
    const size_t below = intoY + static_cast<size_t>(visibleHeight);
    std::memset(data + below * line, 0, (static_cast<size_t>(height()) - below) * line);
    return true;
}

bool X11CaptureBitmap::copyPlain(int visibleX, int visibleY, int visibleWidth, int visibleHeight, int intoX,
                                 int intoY) {
    X11ErrorTrap trap(display_, X11ErrorTrap::Collect::RepliedOnly);
    ImageHandle part(XGetImage(display_, DefaultRootWindow(display_), visibleX, visibleY,
                               static_cast<unsigned>(visibleWidth), static_cast<unsigned>(visibleHeight),
                               AllPlanes, ZPixmap));
    if (!part || trap.failed()) return false;
    // Rows are copied as raw bytes, which works only if both images use the same pixel size.
    if (part->bits_per_pixel != image_->bits_per_pixel) return false;

    const bool whole = visibleWidth == width() && visibleHeight == height();
    // A whole copy overwrites each pixel, so clearing first is needed only when part of the bitmap
    // lies off the screen.
    if (!whole) std::memset(image_->data, 0, imageBytes(image_.get()));
    const size_t pixelBytes = static_cast<size_t>(image_->bits_per_pixel / 8);
    const size_t used = static_cast<size_t>(visibleWidth) * pixelBytes;
    for (int row = 0; row < visibleHeight; ++row) {
        std::memcpy(image_->data +
                        static_cast<size_t>(row + intoY) * static_cast<size_t>(image_->bytes_per_line) +
                        static_cast<size_t>(intoX) * pixelBytes,
                    part->data + static_cast<size_t>(row) * static_cast<size_t>(part->bytes_per_line), used);
    }
    return true;
}

}  // namespace platform::x11
