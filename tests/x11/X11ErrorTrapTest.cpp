// SPDX-License-Identifier: GPL-2.0-or-later
// The X error trap on a real server: errors are counted by the innermost trap only, so traps nest
// without clearing or adding to each other's count, and the handler before them comes back.
#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>

#include <memory>

#include "platform/PlatformLoader.h"
#include "platform/x11/X11ErrorTrap.h"

using platform::x11::X11ErrorTrap;

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class ErrorTrapTest : public testing::Test {
  protected:
    void SetUp() override {
        display.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display, nullptr);
    }
    // A request without a reply that the server refuses: no window has this id.
    void failWithoutReply() { XMapWindow(display.get(), kNoWindow); }
    // A request with a reply that the server refuses; its error has arrived when it returns.
    bool failWithReply() {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        return XGetGeometry(display.get(), kNoWindow, &root, &x, &y, &width, &height, &border, &depth);
    }

    static constexpr Window kNoWindow = 0x1fffff;
    std::unique_ptr<Display, DisplayCloser> display;
};

TEST_F(ErrorTrapTest, CountsTheErrorsOfItsOwnRequests) {
    X11ErrorTrap clean(display.get());
    EXPECT_FALSE(clean.failed());
    {
        X11ErrorTrap trap(display.get());
        failWithoutReply();
        EXPECT_TRUE(trap.failed());
    }
    {
        X11ErrorTrap trap(display.get(), X11ErrorTrap::Collect::RepliedOnly);
        EXPECT_FALSE(failWithReply());
        EXPECT_TRUE(trap.failed());
    }
    EXPECT_FALSE(clean.failed());
}

TEST_F(ErrorTrapTest, NestedTrapsKeepTheirCountsApart) {
    struct Case {
        const char* name;
        bool outerFailsBefore;
        bool innerFails;
        bool outerFailsAfter;
    };
    const Case cases[] = {
        {"only the outer, before the inner", true, false, false},
        {"only the inner", false, true, false},
        {"only the outer, after the inner", false, false, true},
        {"both", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11ErrorTrap outer(display.get());
        if (c.outerFailsBefore) failWithoutReply();
        {
            X11ErrorTrap inner(display.get());
            if (c.innerFails) failWithoutReply();
            EXPECT_EQ(inner.failed(), c.innerFails);
            {
                X11ErrorTrap innermost(display.get(), X11ErrorTrap::Collect::RepliedOnly);
                EXPECT_FALSE(innermost.failed());
            }
            EXPECT_EQ(inner.failed(), c.innerFails);
        }
        if (c.outerFailsAfter) failWithoutReply();
        EXPECT_EQ(outer.failed(), c.outerFailsBefore || c.outerFailsAfter);
    }
}

int countedElsewhere = 0;
int countElsewhere(Display*, XErrorEvent*) {
    ++countedElsewhere;
    return 0;
}

TEST_F(ErrorTrapTest, GivesTheHandlerBackWhenItEnds) {
    const XErrorHandler before = XSetErrorHandler(countElsewhere);
    {
        X11ErrorTrap outer(display.get());
        X11ErrorTrap inner(display.get());
        failWithoutReply();
        EXPECT_TRUE(inner.failed());
    }
    EXPECT_EQ(countedElsewhere, 0);
    failWithoutReply();
    XSync(display.get(), False);
    EXPECT_EQ(countedElsewhere, 1);
    EXPECT_EQ(XSetErrorHandler(before), countElsewhere);
}

// With a server at DISPLAY the loader gives the X11 platform, whose services reach it.
TEST(X11PlatformLoad, GivesTheX11PlatformWhenTheServerAnswers) {
    const std::unique_ptr<platform::Platform> loaded = platform::loadPlatform();
    ASSERT_TRUE(loaded->available()) << loaded->unavailableReason();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const platform::Size expected{DisplayWidth(display, DefaultScreen(display)),
                                  DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    EXPECT_EQ(loaded->screen().displaySize(), expected);
    const auto bitmap = loaded->screen().createBitmap(16, 8);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width(), 16);
    EXPECT_EQ(bitmap->height(), 8);
    EXPECT_TRUE(bitmap->copyFromScreen(0, 0, expected));
}

// VISTREL_PLATFORM forces a back end whatever the session offers; a name it does not know is no back end.
TEST(X11PlatformLoad, TheVariableForcesTheBackEnd) {
    struct Case {
        const char* value;
        bool available;
        const char* reason;
    };
    const Case cases[] = {
        {"x11", true, ""},
        {"null", false, "VISTREL_PLATFORM is \"null\"."},
        {"wayland2", false, "VISTREL_PLATFORM names no back end: \"wayland2\" (x11, portal or null)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv(platform::kPlatformVariable, c.value, 1);
        const std::unique_ptr<platform::Platform> loaded = platform::loadPlatform();
        EXPECT_EQ(loaded->available(), c.available);
        if (!c.available) {
            EXPECT_EQ(loaded->unavailableReason(), c.reason);
        }
    }
    unsetenv(platform::kPlatformVariable);
}

}  // namespace
