// SPDX-License-Identifier: GPL-2.0-or-later
// Test main for the main window's tests: a private Xvfb server and the program's own application
// object, so exceptions escaping handlers meet the same message loop as in the program.
#include <gtest/gtest.h>

#include "grabreel/app/Application.h"
#include "tests/support/QtApplication.h"
#include "tests/support/XServer.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const testsupport::PrivateUserFolders home;
    testsupport::XvfbServer server;
    server.makeDefault();
    const auto app =
        testsupport::makeApplication<GuardedApplication>(testsupport::QtPlatform::Xcb, argc, argv);
    Application.Initialize(app.get());
    return RUN_ALL_TESTS();
}
