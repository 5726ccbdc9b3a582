// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Wayland back end: the screen through the desktop's ScreenCast portal and PipeWire. The session
// starts when the screen is first needed (its size, a recording) and lasts while the desktop shares; a
// later need after it ended starts a new one. The choice made in the desktop's dialog is kept as the
// portal's restore token in the user's settings, so the next session starts from it.
// Internal to platform/.

#include <memory>
#include <string>

#include "platform/NullPlatform.h"
#include "platform/Platform.h"
#include "platform/portal/ScreenCastPortal.h"

namespace platform::portal {

class PipeWireStream;

// What the wizard can offer beside the entire screen with what this portal offers.
CaptureChoices portalCaptureChoices(const ScreenCastOffer& offer);

class PortalScreenCapture final : public ScreenCapture {
  public:
    explicit PortalScreenCapture(const ScreenCastOffer& offer);
    ~PortalScreenCapture() override;

    Size displaySize() override;
    std::unique_ptr<CaptureBitmap> createBitmap(int width, int height, CaptureBitmap::Transfer) override;
    std::optional<Point> pointerPosition() override;
    std::optional<CursorImage> cursorImage() override;
    std::string failureReason() override { return why_; }

    // The newest frame's area at (x, y) into view; false once the desktop stopped sharing.
    bool copy(const PixelView& view, int x, int y);

  private:
    bool ensureSession();
    void endSession();

    ScreenCastOffer offer_;
    std::unique_ptr<ScreenCastSession> session_;
    std::unique_ptr<PipeWireStream> stream_;
    std::string why_;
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
    explicit PortalPlatform(const ScreenCastOffer& offer) : offer_(offer), screen_(offer) {}
    ScreenCastOffer offer_;
    // Windows are not listed on Wayland: a window is chosen in the desktop's dialog.
    NullWindowList windows_;
    PortalScreenCapture screen_;
    std::string noReason_;
};

// Where the restore token is kept: the user's configuration folder.
std::string restoreTokenFile();

}  // namespace platform::portal
