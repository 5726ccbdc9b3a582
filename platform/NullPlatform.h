// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The platform where no windowing system can be reached: it carries the reason, and its services answer
// safely and emptily (no windows, no bitmap, a 0 x 0 screen).

#include <string>

#include "platform/OverlayTranslucency.h"
#include "platform/Platform.h"

namespace platform {

// Stands in for a back end with objects that hold no connection and ignore their arguments.
// NullPlatform owns the window list and the screen capture and hands out references to them, so
// these live exactly as long as it does. The overlay class is separate and is not reached through
// NullPlatform.
class NullWindowList final : public WindowList {
  public:
    std::vector<WindowId> topLevelWindows() override { return {}; }
    std::string title(WindowId) override { return {}; }
    std::string className(WindowId) override { return {}; }
    std::optional<Rect> outerRect(WindowId) override { return std::nullopt; }
    std::unique_ptr<OuterRectTracker> trackOuterRect(WindowId) override;
    std::optional<Rect> clientRect(WindowId) override { return std::nullopt; }
    bool visible(WindowId) override { return false; }
    bool visibleWithFrame(WindowId) override { return false; }
    void raise(WindowId) override {}
};

// Callers must check what they get: the bitmap is a null pointer, and the pointer position and
// cursor image are empty optionals.
class NullScreenCapture final : public ScreenCapture {
  public:
    Size displaySize() override { return {}; }
    std::unique_ptr<CaptureBitmap> createBitmap(int, int, CaptureBitmap::Transfer) override {
        return nullptr;
    }
    std::optional<Point> pointerPosition() override { return std::nullopt; }
    std::optional<CursorImage> cursorImage() override { return std::nullopt; }
};

// Each request that can report failure returns false, and the others do nothing.
class NullOverlayTranslucency final : public OverlayTranslucency {
  public:
    bool compositingManagerRunning() override { return false; }
    bool setAlternateRowShape(WindowId, int, int) override { return false; }
    void clearShape(WindowId) override {}
    bool setEmptyInputShape(WindowId) override { return false; }
    void placeWindow(WindowId, const Rect&) override {}
    void stackDirectlyBelow(WindowId, WindowId) override {}
    // The function is dropped at once and never called.
    void watchStackingChanges(std::function<void()>) override {}
};

class NullPlatform final : public Platform {
  public:
    // The reason should not be empty, since Platform::available() takes an empty one to mean that
    // the services work.
    explicit NullPlatform(std::string reason) : reason_(std::move(reason)) {}
    const std::string& unavailableReason() const override { return reason_; }
    WindowList& windows() override { return windows_; }
    ScreenCapture& screen() override { return screen_; }

  private:
    std::string reason_;
    NullWindowList windows_;
    NullScreenCapture screen_;
};

}  // namespace platform
