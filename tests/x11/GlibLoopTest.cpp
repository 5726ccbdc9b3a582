// SPDX-License-Identifier: GPL-2.0-or-later
// GLib's main context under Qt's event loop. CTest runs this program twice: on Qt's GLib loop, which
// dispatches the context itself, and with QT_NO_GLIB=1 (Qt's own loop), where GlibMainContextDriver
// must. Either way GLib sources, and through them the watch library's Esc and pointer callbacks,
// arrive while Qt's loop runs as the program runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "grabreel/app/GlibMainContextDriver.h"
#include "hookling/hookling.h"
#include "tests/x11/OverlayTestSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace overlaytest;

bool onQtOwnLoop() {
    return !qEnvironmentVariableIsEmpty("QT_NO_GLIB");
}

// Runs Qt's loop as the program does (blocking while nothing happens) until condition holds.
bool runLoopUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!condition()) loop.exec();
    return condition();
}

gboolean setFlag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

TEST(GlibContextOnQtLoop, TheDriverRunsTheContextOnlyWhereQtDoesNot) {
    GlibMainContextDriver driver;
    const bool glibLoop = QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
    if (onQtOwnLoop()) {
        EXPECT_FALSE(glibLoop);
    }
    EXPECT_EQ(driver.driving(), !glibLoop);
}

TEST(GlibContextOnQtLoop, TimeoutsDescriptorsAndIdleSourcesAreDispatched) {
    GlibMainContextDriver driver;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    bool timedOut = false, idled = false, read = false, lateTimedOut = false;
    g_timeout_add(30, setFlag, &timedOut);
    g_idle_add(setFlag, &idled);
    g_unix_fd_add(
        pipeFds[0], G_IO_IN,
        [](gint fd, GIOCondition, gpointer flag) {
            char byte = 0;
            *static_cast<bool*>(flag) = ::read(fd, &byte, 1) == 1;
            return G_SOURCE_REMOVE;
        },
        &read);
    // From Qt's side while its loop waits: data on a descriptor already watched, and a source that
    // did not exist when the context was last asked what to wait for.
    QTimer::singleShot(20, [&] {
        ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
        g_timeout_add(10, setFlag, &lateTimedOut);
    });
    EXPECT_TRUE(runLoopUntil([&] { return timedOut && idled && read && lateTimedOut; }))
        << timedOut << idled << read << lateTimedOut;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// With the watches on and nothing happening, Qt's loop sleeps: the driver must not poll.
TEST(GlibContextOnQtLoop, AQuietContextLetsTheLoopSleep) {
    GlibMainContextDriver driver;
    ASSERT_NE(StartKBHook(nullptr, [] {}), nullptr);
    ASSERT_NE(StartMoveHook(nullptr, [](int32_t, int32_t) {}), nullptr);
    int wakeUps = 0;
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &loop,
                     [&] { ++wakeUps; });
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EndKBHook();
    EndMouseHook();
    // A loop that polls wakes thousands of times in that span; a sleeping one a handful.
    EXPECT_LT(wakeUps, 30);
}

int escapes = 0;

TEST(GlibContextOnQtLoop, EscAndThePointerReachTheProgram) {
    GlibMainContextDriver driver;
    const DisplayPtr display = openTestDisplay();
    ASSERT_TRUE(display);

    escapes = 0;
    ASSERT_NE(StartKBHook(nullptr, [] { ++escapes; }), nullptr);
    const KeyCode escape = XKeysymToKeycode(display.get(), XK_Escape);
    XTestFakeKeyEvent(display.get(), escape, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), escape, False, CurrentTime);
    XFlush(display.get());
    EXPECT_TRUE(runLoopUntil([] { return escapes == 1; }));
    EndKBHook();

    // The follow-mouse preview, its pointer watch started by the program's own handler.
    Forms forms;
    ASSERT_TRUE(forms.showFollowPreview());
    XTestFakeMotionEvent(display.get(), -1, 500, 400, CurrentTime);
    XFlush(display.get());
    EXPECT_TRUE(runLoopUntil([&] {
        return mappedRect(display.get(), forms.overlay->winId()) == Rect{340, 300, 660, 500};
    }));
    forms.main->ShowRegCBox->click();
}

}  // namespace
