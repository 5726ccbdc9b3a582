// SPDX-License-Identifier: GPL-2.0-or-later
// The main of every test program but the plain ones: private user folders, then as the build asks a
// private Xvfb server made the default display (VISTREL_TEST_XVFB) and a Qt application on the
// offscreen or the xcb platform (VISTREL_TEST_QT_OFFSCREEN, VISTREL_TEST_QT_XCB).
#include <gtest/gtest.h>

#include "tests/support/XServer.h"

#if defined(VISTREL_TEST_QT_OFFSCREEN) || defined(VISTREL_TEST_QT_XCB)
#include "tests/support/QtApplication.h"
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const testsupport::PrivateUserFolders home;
#ifdef VISTREL_TEST_XVFB
    testsupport::XvfbServer server;
    server.makeDefault();
#endif
#if defined(VISTREL_TEST_QT_OFFSCREEN)
    const auto app = testsupport::makeApplication(testsupport::QtPlatform::Offscreen, argc, argv);
#elif defined(VISTREL_TEST_QT_XCB)
    const auto app = testsupport::makeApplication(testsupport::QtPlatform::Xcb, argc, argv);
#endif
    return RUN_ALL_TESTS();
}
