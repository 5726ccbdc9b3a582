// SPDX-License-Identifier: GPL-2.0-or-later
// The overlay's native hook: the toolkit's own X11 connection, and its events, for the overlay's
// translucency. The only place outside the X11 services that touches the toolkit's native side.
#include "platform/OverlayNativeHook.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include "platform/NullPlatform.h"
#include "platform/x11/X11OverlayTranslucency.h"

namespace platform {

namespace {

// Stacking changes arrive on the toolkit's connection, so they are read from its event stream.
class ToolkitX11Translucency final : public x11::X11OverlayTranslucency, private QAbstractNativeEventFilter {
  public:
    using X11OverlayTranslucency::X11OverlayTranslucency;
    ~ToolkitX11Translucency() override {
        if (filtering_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
    }
    void watchStackingChanges(std::function<void()> changed) override {
        X11OverlayTranslucency::watchStackingChanges(std::move(changed));
        if (!filtering_ && qGuiApp) {
            qGuiApp->installNativeEventFilter(this);
            filtering_ = true;
        }
    }

  private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t") noticeEvent(message);
        return false;
    }
    bool filtering_ = false;
};

}  // namespace

std::unique_ptr<OverlayTranslucency> toolkitOverlayTranslucency() {
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display* display = x11->display()) return std::make_unique<ToolkitX11Translucency>(display);
    }
#endif
    return std::make_unique<NullOverlayTranslucency>();
}

}  // namespace platform
