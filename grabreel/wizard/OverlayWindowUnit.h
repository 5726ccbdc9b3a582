// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TOverlayForm: the translucent, blinking window that previews the capture region on the desktop
// (resources/OverlayForm.ui). There is one, created hidden right after the main window and reached
// through OverlayForm. It never keeps the focus, stays out of the window list and the taskbar, lies
// below the main window and lets every click through to what lies below it.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "platform/Geometry.h"
#include "platform/OverlayTranslucency.h"
#include "ui_OverlayForm.h"

class QTimer;

// A plain colour as 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor clNavy = 0x800000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;

// The blink: the first colour turns into the second, any other colour into the first.
constexpr TColor nextBlinkColor(TColor current, TColor first, TColor second) {
    return current == first ? second : first;
}

// Where a preview of bounds goes: a side longer than the screen is cut to the part on the screen,
// which looks the same and keeps the window no larger than the screen; other sides stay as they are.
platform::Rect fitOversizedToScreen(const platform::Rect& bounds, int32_t screenWidth, int32_t screenHeight);

class TOverlayForm : public QWidget, public Ui::TOverlayForm {
    Q_OBJECT

  public:
    // Stores itself in OverlayForm, then runs FormCreate; created hidden.
    explicit TOverlayForm(QWidget* parent = nullptr);
    ~TOverlayForm() override;

    QTimer* Timer1 = nullptr;  // the blink, every 1000 ms for the life of the form

    TColor FirstColor = clNavy;     // the colour of each show through Show()
    TColor SecondColor = clMaroon;  // the other blink colour

    // The current colour, which the whole window shows.
    TColor Color() const { return color_; }
    void setColor(TColor color);

    void FormCreate();
    void FormShow();
    void FormActivate();
    void Timer1Timer();

    // The form's show operation: FormShow, then visible in front of every other window but the main
    // window; the focus goes back to the main window (FormActivate).
    void Show();
    // Moved and sized to bounds (device pixels), put in front of every other window but the main window
    // and shown, without FormShow (the blink colour stays); the focus goes back to the main window
    // (FormActivate).
    void placeTopmost(const platform::Rect& bounds);
    // The size, or the place and size, in device pixels; each takes effect at once.
    void setDeviceSize(int32_t width, int32_t height);
    void setDeviceGeometry(const platform::Rect& bounds);
    // Directly below the main window while that is shown, so the wizard stays in front of the preview.
    void keepBelowMainWindow();

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeExactly(const platform::Rect& bounds);
    void limitToScreen();
    // Half transparency: the compositing manager blends the window at its opacity; without one,
    // a shape of alternate rows lets what lies below show through.
    void updateTranslucency();

    std::unique_ptr<platform::OverlayTranslucency> translucency_;
    bool watchingStacking_ = false;
    TColor color_ = clNavy;
    bool shaped_ = false;
};
