// SPDX-License-Identifier: GPL-2.0-or-later
// The choice of what to capture: the window list, the chosen window and its region, and the size of
// the rectangle that follows the pointer.
#include "grabreel/wizard/CaptureTarget.h"

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include "grabreel/app/CaptureForm.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "platform/PlatformLoader.h"

namespace {

// The program's own top-level windows (main window, overlay, dialogs, menus) never enter the list.
bool isOwnWindow(platform::WindowId window) {
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->internalWinId() && static_cast<platform::WindowId>(widget->internalWinId()) == window)
            return true;
    return false;
}

// Zeros for a window that has gone since the list was built.
Rect outerRectOf(platform::WindowId window) {
    return platform::windowList().outerRect(window).value_or(Rect{});
}

// The window behind WindCombo's selected item, or none.
platform::WindowId selectedWindow(const QComboBox& combo) {
    const int index = combo.currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= WindowHandles.size()) return 0;
    return WindowHandles[static_cast<size_t>(index)];
}

// Fills the region fields from the chosen window's outer rectangle: its client area, or the whole frame
// (also for "Custom", which starts from the frame). Each field that changes calls UpdateCaptRect.
void fillRegionFromWindow(TCaptureForm& form, const Rect& outer) {
    if (form.ClientFullRGroup->itemIndex() == 0) {
        const Rect client = platform::windowList().clientRect(TargetWindow).value_or(Rect{});
        form.RWidth->setValue(client.width());
        form.RHeight->setValue(client.height());
        form.RLeft->setValue(client.left - outer.left);
        form.RTop->setValue(client.top - outer.top);
    } else {
        form.RLeft->setValue(0);
        form.RTop->setValue(0);
        form.RWidth->setValue(outer.width());
        form.RHeight->setValue(outer.height());
    }
}

// The size fields count device pixels.
void resizeOverlay(int width, int height) {
    if (OverlayForm) OverlayForm->setDeviceSize(width, height);
}

}  // namespace

void DisableChoicesNotOffered(TCaptureForm& form) {
    const platform::CaptureChoices choices = platform::currentPlatform().captureChoices();
    const auto offer = [](QWidget* choice, const std::string& why) {
        if (why.empty()) return;
        choice->setEnabled(false);
        choice->setToolTip(QString::fromStdString(why));
    };
    offer(form.SpecRBtn, choices.noWindow);
    offer(form.RectRgnRBtn, choices.noPointer);
    offer(form.ShowRegCBox, choices.noPreview);
}

void RefreshWindowList() {
    if (!CaptureForm) return;
    WindowHandles.clear();
    QComboBox* combo = CaptureForm->WindCombo;
    combo->clear();
    for (const platform::WindowId window : platform::windowList().topLevelWindows())
        if (!EnumWindowProc(window, 0)) break;
    // Adding the first item selects it; after a rebuild nothing is selected.
    combo->setCurrentIndex(-1);
}

bool EnumWindowProc(platform::WindowId window, intptr_t /*userValue*/) {
    // A window the desktop's dialog picks is offered as it is: it is none of the program's (whose
    // Wayland ids are counters that may equal its id), and measuring it opens the dialog.
    if (!platform::windowList().chosenInDialog(window)) {
        if (isOwnWindow(window) || !platform::windowList().visible(window)) return true;
        if (!RectsIntersect(outerRectOf(window), Rect{0, 0, ScreenWidth, ScreenHeight})) return true;
    }
    WindowHandles.push_back(window);
    const std::string className = platform::windowList().className(window);
    const std::string title = platform::windowList().title(window);
    CaptureForm->WindCombo->addItem(QString::fromStdString(wizard::windowListItem(title, className)));
    return true;
}

void TCaptureForm::WindComboChange() {
    TargetWindow = selectedWindow(*WindCombo);
    if (!TargetWindow) return;
    platform::windowList().raise(TargetWindow);
    fillRegionFromWindow(*this, outerRectOf(TargetWindow));
    UpdateCaptRect();
}

void TCaptureForm::RefreshListMIClick() {
    RefreshWindowList();
}

void TCaptureForm::ClientFullRGroupClick() {
    TargetWindow = selectedWindow(*WindCombo);
    if (!TargetWindow) return;
    const bool custom = ClientFullRGroup->itemIndex() == 2;
    for (TCSpinEdit* field : {RLeft, RTop, RWidth, RHeight}) field->setEnabled(custom);
    if (custom) return;
    fillRegionFromWindow(*this, outerRectOf(TargetWindow));
    UpdateCaptRect();
}

void TCaptureForm::PresetsRGroupClick() {
    const int index = PresetsRGroup->itemIndex();
    if (index < 0 || static_cast<size_t>(index) >= wizard::SizePresets.size()) return;
    const auto [width, height] = wizard::SizePresets[static_cast<size_t>(index)];
    WSpinEdit->setValue(width);
    HSpinEdit->setValue(height);
    resizeOverlay(width, height);
    CaptureRect = Rect{0, 0, width, height};
}

void TCaptureForm::SizeSpinChange() {
    const int width = WSpinEdit->value();
    const int height = HSpinEdit->value();
    resizeOverlay(width, height);
    CaptureRect = Rect{0, 0, width, height};
}
