// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// For test programs on a private Xvfb (the xvfb test main): Qt itself runs offscreen, while the X server
// named by DISPLAY is there for what the program reaches through Xlib (screen copies, the watch
// library) and for XTest input. Include in one file of the test program.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class OffscreenQt : public testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const offscreenQt = testing::AddGlobalTestEnvironment(new OffscreenQt);

}  // namespace
