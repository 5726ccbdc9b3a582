// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/wizard/OverlayWindowUnit.h"

#include <QEvent>
#include <QTimer>
#include <algorithm>

#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "platform/DevicePixels.h"
#include "platform/OverlayNativeHook.h"
#include "platform/PlatformLoader.h"

namespace {

QColor toQColor(TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace

platform::Rect fitOversizedToScreen(const platform::Rect& bounds, int32_t screenWidth, int32_t screenHeight) {
    platform::Rect fitted = bounds;
    if (screenWidth > 0 && bounds.width() > screenWidth) {
        fitted.left = std::max(bounds.left, 0);
        fitted.right = std::min(bounds.right, screenWidth);
    }
    if (screenHeight > 0 && bounds.height() > screenHeight) {
        fitted.top = std::max(bounds.top, 0);
        fitted.bottom = std::min(bounds.bottom, screenHeight);
    }
    return fitted;
}

// Bypassing the window manager keeps the overlay out of the taskbar, the pager and the window list,
// lets it sit anywhere (also partly off the screen) and above the managed windows, and never gives it
// the focus. It is stacked right below the main window, so the wizard stays in front of it, and every
// click goes through it.
TOverlayForm::TOverlayForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus) {
    OverlayForm = this;
    setupUi(this);
    move(222, 111);  // the designed place, until a preview places it
    translucency_ = platform::toolkitOverlayTranslucency();
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    QFont captionFont = Label1->font();
    captionFont.setPixelSize(27);  // a form file holds point sizes only
    Label1->setFont(captionFont);
    setColor(clNavy);

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TOverlayForm::Timer1Timer);
    Timer1->start();

    FormCreate();
}

TOverlayForm::~TOverlayForm() {
    if (OverlayForm == this) OverlayForm = nullptr;
}

void TOverlayForm::setColor(TColor color) {
    color_ = color;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, toQColor(color));
    setPalette(colours);
}

void TOverlayForm::FormCreate() {
    FirstColor = clNavy;
    SecondColor = clMaroon;
    // Blended at 128/255 where a compositing manager runs; updateTranslucency covers servers without one.
    setWindowOpacity(128.0 / 255.0);
    limitToScreen();
    translucency_->setEmptyInputShape(winId());
    if (!watchingStacking_) {
        // The window manager restacks its windows on its own time (a chosen window is raised after the
        // request to raise it has returned); each time it has, the overlay goes back below the main window.
        translucency_->watchStackingChanges([this] {
            if (isVisible()) keepBelowMainWindow();
        });
        watchingStacking_ = true;
    }
}

void TOverlayForm::FormShow() {
    setColor(FirstColor);
}

void TOverlayForm::FormActivate() {
    if (CaptureForm && CaptureForm->isVisible()) {
        if (!CaptureForm->isActiveWindow()) CaptureForm->activateWindow();
    } else {
        hide();
    }
}

void TOverlayForm::Timer1Timer() {
    setColor(nextBlinkColor(color_, FirstColor, SecondColor));
}

void TOverlayForm::Show() {
    FormShow();
    limitToScreen();
    updateTranslucency();
    show();
    raise();
    keepBelowMainWindow();
    FormActivate();
}

void TOverlayForm::placeTopmost(const platform::Rect& bounds) {
    const platform::Size screen = platform::screenCapture().displaySize();
    const platform::Rect fitted = fitOversizedToScreen(bounds, screen.width, screen.height);
    if (fitted.width() <= 0 || fitted.height() <= 0) {
        hide();  // nothing of the region can be seen
        return;
    }
    limitToScreen();
    setDeviceGeometry(fitted);
    updateTranslucency();
    show();
    raise();
    keepBelowMainWindow();
    FormActivate();
}

void TOverlayForm::setDeviceSize(int32_t width, int32_t height) {
    const QSize size = platform::fromDevicePixels(width, height, screen());
    resize(size.width(), this->height());
    resize(this->width(), size.height());
    const platform::Rect device = platform::toDevicePixels(geometry(), screen());
    placeExactly({device.left, device.top, device.left + width, device.top + height});
}

void TOverlayForm::setDeviceGeometry(const platform::Rect& bounds) {
    setGeometry(platform::fromDevicePixels(bounds, screen()));
    placeExactly(bounds);
}

void TOverlayForm::placeExactly(const platform::Rect& bounds) {
    // Qt's whole coordinates reach every device pixel only at a factor of 1; the server is told the
    // exact place, and Qt learns it back from the server.
    if (platform::scaleFactor(screen()) == 1.0) return;
    translucency_->placeWindow(winId(), bounds);
}

void TOverlayForm::keepBelowMainWindow() {
    if (!CaptureForm || !CaptureForm->isVisible()) return;
    translucency_->stackDirectlyBelow(winId(), CaptureForm->winId());
}

void TOverlayForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
    QWidget::changeEvent(event);
}

void TOverlayForm::resizeEvent(QResizeEvent* event) {
    // The stripes cover exactly the window, so they follow every change of size.
    if (shaped_) {
        const QSize device = platform::toDevicePixels(size(), screen());
        translucency_->setAlternateRowShape(winId(), device.width(), device.height());
    }
    QWidget::resizeEvent(event);
}

void TOverlayForm::limitToScreen() {
    // Only the part on the screen is ever seen; a larger window would only cost memory (the toolkit
    // keeps a picture of the whole window), and sizes reach 65536 pixels.
    const platform::Size device = platform::screenCapture().displaySize();
    if (device.width > 0 && device.height > 0)
        setMaximumSize(platform::fromDevicePixels(device.width, device.height, screen()));
}

void TOverlayForm::updateTranslucency() {
    if (translucency_->compositingManagerRunning()) {
        if (shaped_) translucency_->clearShape(winId());
        shaped_ = false;
    } else {
        const QSize device = platform::toDevicePixels(size(), screen());
        shaped_ = translucency_->setAlternateRowShape(winId(), device.width(), device.height());
    }
}
