// SPDX-License-Identifier: GPL-2.0-or-later
// Test main for programs that need a display: one private Xvfb server for the whole program.
// With Qt linked (VISTREL_TEST_WITH_QT), a QApplication runs on it through the xcb platform.
#include <gtest/gtest.h>

#include "tests/support/XServer.h"

#ifdef VISTREL_TEST_WITH_QT
#include <QApplication>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const testsupport::PrivateUserFolders home;
    testsupport::XvfbServer server;
    server.makeDefault();
#ifdef VISTREL_TEST_WITH_QT
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
