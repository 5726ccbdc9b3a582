// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Wayland back end: the screen, or one window, through the desktop's ScreenCast portal and PipeWire.
// A session starts when its picture is first needed (its size, a recording) and lasts while the desktop
// shares; a later need after it ended starts a new one. The screen's choice in the desktop's dialog is
// kept as the portal's restore token in the user's settings, so the next session starts from it; a
// window is chosen in the dialog afresh by each run of the program, since windows come and go.
// Internal to platform/.

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/portal/ScreenCastPortal.h"

namespace platform::portal {

class PipeWireStream;
class PortalScreenCapture;

// What the wizard can offer beside the entire screen with what this portal offers.
CaptureChoices portalCaptureChoices(const ScreenCastOffer& offer);

// The one window a portal offers: whichever the desktop's dialog picks. Its rectangles are its picture's,
// with the corner at (0, 0): a Wayland program does not learn where a window is.
class PortalWindowList final : public WindowList {
  public:
    static constexpr WindowId kChosenWindow = 1;

    PortalWindowList(PortalScreenCapture& screen, bool offered) : screen_(screen), offered_(offered) {}
    std::vector<WindowId> topLevelWindows() override;
    std::string title(WindowId window) override;
    std::string className(WindowId) override { return {}; }
    std::optional<Rect> outerRect(WindowId window) override;
    std::unique_ptr<OuterRectTracker> trackOuterRect(WindowId window) override;
    std::optional<Rect> clientRect(WindowId window) override { return outerRect(window); }
    bool visible(WindowId window) override { return offered_ && window == kChosenWindow; }
    bool visibleWithFrame(WindowId window) override { return visible(window); }
    bool chosenInDialog(WindowId window) override { return visible(window); }
    // Opens the dialog, as choosing the window is what brings it forward here.
    void raise(WindowId window) override;

  private:
    PortalScreenCapture& screen_;
    bool offered_;
};

class PortalScreenCapture final : public ScreenCapture {
  public:
    explicit PortalScreenCapture(const ScreenCastOffer& offer);
    ~PortalScreenCapture() override;

    Size displaySize() override;
    std::unique_ptr<CaptureBitmap> createBitmap(int width, int height, CaptureBitmap::Transfer) override;
    std::optional<Point> pointerPosition() override;
    std::optional<CursorImage> cursorImage() override;
    void selectSource(WindowId window) override;
    std::string failureReason() override { return selected().why; }

    // The newest frame's area at (x, y) of the selected source into view; false once the desktop
    // stopped sharing.
    bool copy(const PixelView& view, int x, int y);
    // The size of the window's picture, its session started (the dialog) when none runs; nothing when
    // it was refused or failed (failureReason says why once the window is selected).
    std::optional<Size> windowSize();
    // The same while the window is shared, without starting anything: nothing once it has gone.
    std::optional<Size> sharedWindowSize();

  private:
    // One session and its stream: the screen's or the window's.
    struct Source {
        uint32_t type;
        std::unique_ptr<ScreenCastSession> session;
        std::unique_ptr<PipeWireStream> stream;
        std::string why;
    };
    Source& selected() { return windowSelected_ ? window_ : screen_; }
    bool ensureSession(Source& source);
    static void endSession(Source& source);

    ScreenCastOffer offer_;
    Source screen_{kMonitor, nullptr, nullptr, {}};
    Source window_{kWindow, nullptr, nullptr, {}};
    bool windowSelected_ = false;
};

class PortalPlatform final : public Platform {
  public:
    // Null with why when the session bus or the ScreenCast portal does not answer.
    static std::unique_ptr<PortalPlatform> open(std::string& why);

    const std::string& unavailableReason() const override { return noReason_; }
    WindowList& windows() override { return windows_; }
    ScreenCapture& screen() override { return screen_; }
    CaptureChoices captureChoices() const override { return portalCaptureChoices(offer_); }
    const char* toolkitPlugin() const override { return "wayland"; }

  private:
    explicit PortalPlatform(const ScreenCastOffer& offer)
        : offer_(offer), screen_(offer), windows_(screen_, (offer.sourceTypes & kWindow) != 0) {}
    ScreenCastOffer offer_;
    PortalScreenCapture screen_;
    PortalWindowList windows_;
    std::string noReason_;
};

// Where the restore token is kept: the user's configuration folder.
std::string restoreTokenFile();

}  // namespace platform::portal
