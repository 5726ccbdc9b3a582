// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11ScreenCapture.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "platform/x11/X11CaptureBitmap.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"

namespace platform::x11 {

namespace {

bool fixesReady(Display* display) {
    // Cursor images need version 2; libXfixes keeps the answer, so asking each time costs nothing.
    int event = 0, error = 0, major = 0, minor = 0;
    return XFixesQueryExtension(display, &event, &error) && XFixesQueryVersion(display, &major, &minor) &&
           major >= 2;
}

// The damage object accumulates what is drawn; each take() moves it into a region and reads that back,
// one round trip. The server sends an event only when the damage goes from empty to not empty; they
// are dropped at each take, so the queue does not grow.
class X11ScreenChanges final : public ScreenChanges {
  public:
    static std::unique_ptr<X11ScreenChanges> create(Display* display) {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XDamageQueryExtension(display, &event, &error) ||
            !XDamageQueryVersion(display, &major, &minor) || major < 1 || !fixesReady(display))
            return nullptr;
        std::unique_ptr<X11ScreenChanges> watch(new X11ScreenChanges(display, event));
        X11ErrorTrap trap(display);
        watch->damage_ = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
        watch->region_ = XFixesCreateRegion(display, nullptr, 0);
        if (trap.failed() || !watch->damage_ || !watch->region_) return nullptr;
        // A screen that changes size (RandR) is not drawn over where it shrank: its ConfigureNotify says
        // so, added to what this connection already asks of the root window.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, DefaultRootWindow(display), &attributes)) return nullptr;
        watch->rootMask_ = attributes.your_event_mask;
        XSelectInput(display, DefaultRootWindow(display), watch->rootMask_ | StructureNotifyMask);
        return watch;
    }
    ~X11ScreenChanges() override {
        X11ErrorTrap trap(display_);
        if (damage_) XDamageDestroy(display_, damage_);
        if (region_) XFixesDestroyRegion(display_, region_);
        XSelectInput(display_, DefaultRootWindow(display_), rootMask_);
        dropNotices();
    }

    std::optional<std::vector<Rect>> take() override {
        X11ErrorTrap trap(display_, X11ErrorTrap::Collect::RepliedOnly);
        XDamageSubtract(display_, damage_, None, region_);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display_, region_, &count);
        // The reply has brought in every event sent before it, a change of the screen's size among them.
        const bool resized = dropNotices();
        if (trap.failed() || resized || (!rects && count != 0)) {
            if (rects) XFree(rects);
            return std::nullopt;
        }
        std::vector<Rect> areas;
        areas.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            areas.push_back(
                {rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
        if (rects) XFree(rects);
        return areas;
    }

  private:
    X11ScreenChanges(Display* display, int eventBase) : display_(display), eventBase_(eventBase) {}
    // Drops the damage events; returns whether the root window changed size since the last call.
    bool dropNotices() {
        XEvent event;
        while (XCheckTypedEvent(display_, eventBase_ + XDamageNotify, &event)) {
        }
        bool resized = false;
        while (XCheckTypedWindowEvent(display_, DefaultRootWindow(display_), ConfigureNotify, &event))
            resized = true;
        return resized;
    }

    Display* display_;
    int eventBase_;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    long rootMask_ = 0;
};

}  // namespace

std::unique_ptr<ScreenChanges> X11ScreenCapture::watchChanges() {
    return X11ScreenChanges::create(display_);
}

Size X11ScreenCapture::displaySize() {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth))
        return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::unique_ptr<CaptureBitmap> X11ScreenCapture::createBitmap(int width, int height,
                                                              CaptureBitmap::Transfer transfer) {
    std::shared_ptr<StagingSegment> staging = staging_.lock();
    if (!staging) {
        staging = std::make_shared<StagingSegment>(display_);
        staging_ = staging;
    }
    return X11CaptureBitmap::create(display_, width, height, transfer, std::move(staging));
}

std::optional<Point> X11ScreenCapture::pointerPosition() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt;
    return Point{rootX, rootY};
}

std::optional<CursorImage> X11ScreenCapture::cursorImage() {
    if (!fixesReady(display_)) return std::nullopt;
    const XPtr<XFixesCursorImage> image(XFixesGetCursorImage(display_));
    if (!image || image->width == 0 || image->height == 0 || !image->pixels) return std::nullopt;
    // Xlib hands the 32-bit pixels over in longs.
    const size_t count = size_t{image->width} * size_t{image->height};
    std::vector<uint32_t> argb(count);
    for (size_t i = 0; i < count; ++i) argb[i] = static_cast<uint32_t>(image->pixels[i]);
    return CursorImage(image->width, image->height, {image->xhot, image->yhot}, {image->x, image->y},
                       std::move(argb));
}

}  // namespace platform::x11
