// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/CloseOnlyWindows.h"

#include <QtGui/qguiapplication_platform.h>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <string>
#include <vector>

#include <X11/Xatom.h>

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"

namespace platform {

namespace {

constexpr const char* kWatchName = "vistrel-close-only-windows";

#if QT_CONFIG(xcb)
// The name the running window manager gives itself (EWMH), empty without one.
std::string windowManagerName(Display* display) {
    x11::X11ErrorTrap trap(display, x11::X11ErrorTrap::Collect::RepliedOnly);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> onRoot = x11::windowList(display, DefaultRootWindow(display), check);
    if (onRoot.size() != 1 || !onRoot[0]) return {};
    const x11::Property name =
        x11::readProperty(display, onRoot[0], XInternAtom(display, "_NET_WM_NAME", False),
                          XInternAtom(display, "UTF8_STRING", False));
    if (trap.failed() || name.format != 8 || !name.data) return {};
    return {reinterpret_cast<const char*>(name.data.get()), name.count};
}

// Sees each window's Show event, which the toolkit sends after making the native window and before
// mapping it: the window type is read by the window manager when it takes the window on.
class CloseOnlyWindows final : public QObject {
  public:
    CloseOnlyWindows(QObject* application, Display* display) : QObject(application), display_(display) {
        setObjectName(QString::fromLatin1(kWatchName));
        application->installEventFilter(this);
    }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWindowType()) retype(static_cast<QWindow*>(watched));
        return false;
    }

    void retype(QWindow* window) {
        // Frames and boxes only: menus, tool tips and windows the window manager never sees stay as made.
        const Qt::WindowType type = window->type();
        if (!window->isTopLevel() || (type != Qt::Window && type != Qt::Dialog) ||
            (window->flags() & Qt::BypassWindowManagerHint))
            return;
        if (windowManagerName(display_) != "Openbox") return;
        // Ahead of the types the toolkit gave, which stay for those who look for them (a dialog is
        // still one): a window manager takes the first type it knows.
        const Window id = static_cast<Window>(window->winId());
        const Atom property = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        std::vector<unsigned long> types = x11::longList(display_, id, property, XA_ATOM);
        const Atom toolbar = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_TOOLBAR", False);
        if (!types.empty() && types.front() == toolbar) return;
        types.insert(types.begin(), toolbar);
        XChangeProperty(display_, id, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
        XFlush(display_);
    }

    Display* display_;
};
#endif

}  // namespace

void keepWindowsCloseOnly(QObject* application) {
    if (!application ||
        application->findChild<QObject*>(QString::fromLatin1(kWatchName), Qt::FindDirectChildrenOnly))
        return;
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display* display = x11->display()) new CloseOnlyWindows(application, display);
    }
#endif
}

}  // namespace platform
