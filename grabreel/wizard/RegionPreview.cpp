// SPDX-License-Identifier: GPL-2.0-or-later
// The region preview handlers of TCaptureForm and the pointer watch that drives the follow-mouse preview.
// Everything here counts device pixels, as the pointer watch and the window list do.
#include "grabreel/wizard/RegionPreview.h"

#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "hookling/hookling.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"

platform::Rect followMousePlacement(int32_t x, int32_t y, int32_t width, int32_t height, int32_t screenWidth,
                                    int32_t screenHeight) {
    int32_t left = x - width / 2;
    int32_t top = y - height / 2;
    if (left + width > screenWidth) left = screenWidth - width;
    if (top + height > screenHeight) top = screenHeight - height;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    return {left, top, left + width, top + height};
}

bool StartRegionTracking() {
    const auto start = HookLibrary.find<decltype(StartMoveHook)>("StartMoveHook");
    if (!start) return false;
    start(HookLibrary.handle(),
          OnMouseMoved);  // a watch that cannot be installed leaves the overlay where it is
    return true;
}

extern "C" void OnMouseMoved(int32_t x, int32_t y) {
    if (!CaptureForm || !OverlayForm || !CaptureForm->ShowRegCBox->isChecked()) return;
    const int32_t width = CaptureRect.right - CaptureRect.left;
    const int32_t height = CaptureRect.bottom - CaptureRect.top;
    const platform::Rect placed = followMousePlacement(x, y, width, height, ScreenWidth, ScreenHeight);
    OverlayForm->setDeviceGeometry(placed);
}

void TCaptureForm::ShowRegCBoxClick() {
    if (!OverlayForm) return;
    if (ShowRegCBox->isChecked()) {
        OverlayForm->FirstColor = clLime;
        OverlayForm->SecondColor = clYellow;
        OverlayForm->Show();  // keeps its last place until the next pointer event
        StartRegionTracking();
    } else {
        if (const auto end = HookLibrary.find<decltype(EndMouseHook)>("EndMouseHook")) end();
        OverlayForm->hide();
    }
}

void TCaptureForm::UpdateCaptRect() {
    if (!OverlayForm) return;
    if (StepPos != 2) {
        OverlayForm->hide();
        return;
    }
    // No window chosen, or it has closed since: there is no frame to lay the region on.
    const std::optional<platform::Rect> frame = platform::windowList().outerRect(TargetWindow);
    if (!frame) {
        OverlayForm->hide();
        return;
    }
    const int32_t left = frame->left + RLeft->value();
    const int32_t top = frame->top + RTop->value();
    OverlayForm->placeTopmost({left, top, left + RWidth->value(), top + RHeight->value()});
}
