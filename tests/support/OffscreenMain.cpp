// SPDX-License-Identifier: GPL-2.0-or-later
// Test main for widget tests that need no display: Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/XServer.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const testsupport::PrivateUserFolders home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
