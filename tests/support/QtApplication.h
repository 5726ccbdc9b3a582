// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one way a test program makes its Qt application object.

#include <QApplication>
#include <memory>

namespace testsupport {

// Offscreen: Qt draws into memory and needs no display (an X server named by DISPLAY may still be
// there for what the program reaches through Xlib). Xcb: Qt's windows are real windows on DISPLAY.
enum class QtPlatform { Offscreen, Xcb };

// App is QApplication or a subclass of it (the program's own application class). argc and argv must
// outlive the object, as Qt keeps them.
template <typename App = QApplication>
std::unique_ptr<App> makeApplication(QtPlatform platform, int& argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", platform == QtPlatform::Offscreen ? "offscreen" : "xcb");
    return std::make_unique<App>(argc, argv);
}

}  // namespace testsupport
