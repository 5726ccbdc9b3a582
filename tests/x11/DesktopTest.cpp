// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard and its region preview on a desktop with a window manager (openbox), at the scale factor
// the test program runs with (QT_SCALE_FACTOR 1, 1.5 or 2): the preview lies where the device pixels
// say, whatever Qt's own coordinates are; the wizard stays in front of it and takes every click; the
// focus stays with the wizard after a window is chosen; every window is titled as it should be.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <set>

#include "avifile/CompressorDialog.h"
#include "tests/support/QtEvents.h"
#include "tests/support/XServer.h"
#include "tests/x11/OverlayTestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace overlaytest;
using platform::Rect;

class OpenboxEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // The windows' class name is fixed when the first window is made.
        Application.Initialize(qApp);
        wm_ = std::make_unique<testsupport::WindowManager>(std::getenv("DISPLAY"));
    }
    void TearDown() override { wm_.reset(); }

  private:
    std::unique_ptr<testsupport::WindowManager> wm_;
};
const auto* const openbox = testing::AddGlobalTestEnvironment(new OpenboxEnvironment);

double scale() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor ? std::atof(factor) : 1.0;
}

std::string describe(const std::optional<Rect>& r) {
    if (!r) return "nothing";
    return "(" + std::to_string(r->left) + ", " + std::to_string(r->top) + ") " + std::to_string(r->width()) +
           " x " + std::to_string(r->height());
}

bool contains(const std::optional<Rect>& r, int x, int y) {
    return r && x >= r->left && x < r->right && y >= r->top && y < r->bottom;
}

class Desktop : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display_);
        StepPos = 1;
        TargetWindow = 0;
        CaptureRect = {0, 0, 320, 200};
        ASSERT_TRUE(forms_.showMain());
        wizard_ = topLevelOf(display_.get(), forms_.main->winId());
    }

    // Next from the first step with the given mode button, as a user would set it up.
    void enterStep(QRadioButton* mode) {
        forms_.main->FPSCombo->setCurrentIndex(4);
        mode->setChecked(true);
        forms_.main->NextBtnClick();
    }

    // The centre of a control in device pixels, scaled here from Qt's coordinates on its own.
    QPoint deviceCentre(const QWidget* control) const {
        const QPoint logical = control->mapToGlobal(control->rect().center());
        return {static_cast<int>(std::lround(logical.x() * scale())),
                static_cast<int>(std::lround(logical.y() * scale()))};
    }

    void movePointer(QPoint at) {
        XTestFakeMotionEvent(display_.get(), -1, at.x(), at.y(), CurrentTime);
        XFlush(display_.get());
    }
    void click() {
        XTestFakeButtonEvent(display_.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display_.get(), 1, False, CurrentTime);
        XFlush(display_.get());
    }

    std::optional<Rect> overlayRect() { return mappedRect(display_.get(), forms_.overlay->winId()); }

    DisplayPtr display_ = openTestDisplay();
    Forms forms_;
    Window wizard_ = 0;
};

TEST_F(Desktop, FollowMousePreviewInDevicePixelsWithTheWizardInFrontTakingTheClicks) {
    enterStep(forms_.main->RectRgnRBtn);
    ASSERT_EQ(StepPos, 3);
    forms_.main->ShowRegCBox->click();
    ASSERT_TRUE(forms_.overlay->isVisible());

    movePointer({500, 300});
    EXPECT_TRUE(waitFor([&] {
        return overlayRect() == Rect{340, 200, 660, 400};
    })) << "overlay at "
        << describe(overlayRect());

    // Over the check box, the preview centred on the pointer: the click still unticks the box.
    const QPoint box = deviceCentre(forms_.main->ShowRegCBox);
    movePointer(box);
    ASSERT_TRUE(waitFor([&] { return contains(overlayRect(), box.x(), box.y()); }));
    EXPECT_EQ(topmostAt(display_.get(), box.x(), box.y()), wizard_)
        << "the preview is in front of the wizard";
    click();
    EXPECT_TRUE(waitFor([&] { return !forms_.main->ShowRegCBox->isChecked() && !overlayRect(); }))
        << "the click on the check box did not reach it";

    // Over Next: the click goes on to the next step.
    forms_.main->ShowRegCBox->click();
    const QPoint next = deviceCentre(forms_.main->NextBtn);
    movePointer(next);
    ASSERT_TRUE(waitFor([&] { return contains(overlayRect(), next.x(), next.y()); }));
    click();
    EXPECT_TRUE(waitFor([&] { return StepPos == 4; })) << "the click on Next did not reach it";
}

TEST_F(Desktop, WindowPreviewInDevicePixelsBelowTheWizardAndTheFocusStaysWithTheWizard) {
    // A large window behind the wizard, and another one partly over it.
    Backdrop target(display_.get(), {40, 60, 840, 860}, 0xFFFFFF);
    XSelectInput(display_.get(), target.window(), ButtonPressMask);
    Backdrop other(display_.get(), {60, 700, 460, 900}, 0xFFFFFF);
    ASSERT_TRUE(waitFor([&] {
        return frameRect(display_.get(), target.window()) && frameRect(display_.get(), other.window());
    }));
    forms_.main->activateWindow();
    ASSERT_TRUE(waitFor([&] { return inputFocus(display_.get()) == forms_.main->winId(); }));

    enterStep(forms_.main->SpecRBtn);
    ASSERT_EQ(StepPos, 2);
    forms_.main->RefreshListMIClick();
    const auto listed = std::ranges::find(WindowHandles, target.window());
    ASSERT_NE(listed, WindowHandles.end());
    forms_.main->WindCombo->setCurrentIndex(static_cast<int>(listed - WindowHandles.begin()));
    forms_.main->WindComboChange();
    forms_.main->ClientFullRGroup->setItemIndex(1);
    forms_.main->ClientFullRGroupClick();

    const Rect frame = frameRect(display_.get(), target.window()).value_or(Rect{});
    EXPECT_TRUE(waitFor([&] { return overlayRect() == frame; }))
        << "overlay at " << describe(overlayRect()) << ", frame at " << describe(frame);

    // The chosen window comes up above the other one, the preview above both, the wizard above all.
    const QPoint next = deviceCentre(forms_.main->NextBtn);
    EXPECT_TRUE(waitFor([&] {
        return topmostAt(display_.get(), 100, 750) == forms_.overlay->winId() &&
               topmostAt(display_.get(), next.x(), next.y()) == wizard_;
    }));
    EXPECT_TRUE(waitFor([&] {
        Window top = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        int targetAt = -1, otherAt = -1;
        XQueryTree(display_.get(), DefaultRootWindow(display_.get()), &top, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == topLevelOf(display_.get(), target.window())) targetAt = static_cast<int>(i);
            if (children[i] == topLevelOf(display_.get(), other.window())) otherAt = static_cast<int>(i);
        }
        if (children) XFree(children);
        return targetAt > otherAt;
    })) << "the chosen window was not raised";
    EXPECT_EQ(inputFocus(display_.get()), forms_.main->winId()) << "the wizard lost the keyboard focus";

    // A click on the preview goes through to the window below it.
    movePointer({100, 750});
    click();
    XEvent event;
    EXPECT_TRUE(waitFor([&] {
        return XCheckWindowEvent(display_.get(), target.window(), ButtonPressMask, &event);
    })) << "the preview took the click";

    // Next, under the preview's region, reaches the wizard.
    movePointer(next);
    click();
    EXPECT_TRUE(waitFor([&] { return StepPos == 4; })) << "the click on Next did not reach it";
    EXPECT_TRUE(waitFor([&] { return !overlayRect(); }));
}

TEST_F(Desktop, TheStartPlaceKeepsTheWholeWindowOnTheScreen) {
    const std::optional<Rect> frame = frameRect(display_.get(), forms_.main->winId());
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->left, 0);
    EXPECT_GE(frame->top, 0);
    // Also at the tallest step.
    enterStep(forms_.main->SpecRBtn);
    EXPECT_TRUE(waitFor([&] {
        const std::optional<Rect> now = frameRect(display_.get(), forms_.main->winId());
        return now && now->height() > frame->height() && now->right <= 1280 && now->bottom <= 1024;
    })) << "the window at "
        << describe(frameRect(display_.get(), forms_.main->winId()));
}

// What the window manager offers on a window that a program's windows must not: empty when it offers
// closing and none of minimising, maximising or fullscreen; else what it offers.
std::string offeredBeyondClosing(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ALLOWED_ACTIONS", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) != Success)
        return "no allowed actions";
    std::set<std::string> actions;
    for (unsigned long i = 0; format == 32 && i < count; ++i) {
        char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
        if (name) actions.insert(name);
        XFree(name);
    }
    XFree(data);
    if (!actions.contains("_NET_WM_ACTION_CLOSE")) return "no close";
    std::string offered;
    for (const char* action : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                               "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN"})
        if (actions.contains(action)) offered += std::string(offered.empty() ? "" : " ") + action;
    return offered;
}

// A window manager's iconify request for a window, as a pager or `xdotool windowminimize` sends it.
void askToMinimise(Display* display, Window window) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "WM_CHANGE_STATE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = IconicState;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
}

// Notes whether a window was ever minimised.
class MinimisedSeen : public QObject {
  public:
    bool seen = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange && static_cast<QWidget*>(watched)->isMinimized())
            seen = true;
        return false;
    }
};

TEST_F(Desktop, NoWindowOffersMinimiseOrMaximiseAndAMinimisedOneComesBack) {
    Display* display = display_.get();
    const auto offersClosingOnly = [&](const QWidget* window) {
        return waitFor([&] { return offeredBeyondClosing(display, window->winId()).empty(); });
    };
    EXPECT_TRUE(offersClosingOnly(forms_.main.get())) << offeredBeyondClosing(display, forms_.main->winId());

    Application.setMessageBoxObserver(nullptr);
    for (const unsigned flags : {MB_ICONINFORMATION, MB_YESNO | MB_ICONERROR}) {
        std::string offered = "the box never showed";
        testsupport::whenModalOpens(
            [&](QWidget* modal) {
                offered = offersClosingOnly(modal) ? "" : offeredBeyondClosing(display, modal->winId());
                qobject_cast<QMessageBox*>(modal)->buttons().first()->click();
            },
            [&](QWidget* modal) {
                return qobject_cast<QMessageBox*>(modal) && mappedRect(display, modal->winId());
            });
        Application.MessageBox("text", "Caption", flags);
        EXPECT_EQ(offered, "") << "message box with flags " << flags;
    }
    forms_.main->SaveDialog1->show();
    EXPECT_TRUE(offersClosingOnly(forms_.main->SaveDialog1))
        << offeredBeyondClosing(display, forms_.main->SaveDialog1->winId());
    forms_.main->SaveDialog1->hide();
    avifile::CompressorDialog compressors(forms_.main.get(), AVICOMPRESSOPTIONS{});
    compressors.show();
    EXPECT_TRUE(offersClosingOnly(&compressors)) << offeredBeyondClosing(display, compressors.winId());
    compressors.hide();

    // Asked all the same, the wizard stays on the screen; a window the window manager does minimise
    // (here one it lets minimise) comes back at once.
    askToMinimise(display, forms_.main->winId());
    QWidget minimisable(nullptr, Qt::Tool);
    minimisable.resize(100, 100);
    MinimisedSeen watch;
    minimisable.installEventFilter(&watch);
    minimisable.show();
    ASSERT_TRUE(waitFor([&] { return mappedRect(display, minimisable.winId()).has_value(); }));
    askToMinimise(display, minimisable.winId());
    EXPECT_TRUE(waitFor([&] {
        return watch.seen && !minimisable.isMinimized() && mappedRect(display, minimisable.winId());
    })) << (watch.seen ? "minimised and not back" : "never minimised");
    EXPECT_FALSE(forms_.main->isMinimized());
    EXPECT_TRUE(mappedRect(display, forms_.main->winId()));
}

// WM_NAME and WM_CLASS of a window as the X server has them.
std::pair<std::string, std::string> nameAndClass(Display* display, Window window) {
    std::string name, windowClass;
    char* fetched = nullptr;
    if (XFetchName(display, window, &fetched) && fetched) {
        name = fetched;
        XFree(fetched);
    }
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        windowClass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return {name, windowClass};
}

TEST_F(Desktop, EveryWindowIsTitledExactlyAndOfClassVistrel) {
    EXPECT_EQ(nameAndClass(display_.get(), forms_.main->winId()),
              std::make_pair(std::string("Vistrel"), std::string("vistrel")));

    // The program's message boxes, shown for real.
    Application.setMessageBoxObserver(nullptr);
    for (const char* caption :
         {"Vistrel", "Capture Status", "AVI Error", "About", "Invalid Module, Continue?"}) {
        std::pair<std::string, std::string> seen;
        testsupport::whenModalOpens(
            [&](QWidget* modal) {
                seen = nameAndClass(display_.get(), modal->winId());
                qobject_cast<QMessageBox*>(modal)->buttons().first()->click();
            },
            [&](QWidget* modal) {
                return qobject_cast<QMessageBox*>(modal) && mappedRect(display_.get(), modal->winId());
            });
        const unsigned flags =
            std::string(caption) == "Invalid Module, Continue?" ? MB_YESNO | MB_ICONERROR : MB_OK;
        Application.MessageBox("text", caption, flags);
        EXPECT_EQ(seen, std::make_pair(std::string(caption), std::string("vistrel")));
    }

    // The save dialog and the compressor dialog.
    forms_.main->SaveDialog1->show();
    EXPECT_TRUE(
        waitFor([&] { return mappedRect(display_.get(), forms_.main->SaveDialog1->winId()).has_value(); }));
    EXPECT_EQ(nameAndClass(display_.get(), forms_.main->SaveDialog1->winId()),
              std::make_pair(std::string("Save As"), std::string("vistrel")));
    forms_.main->SaveDialog1->hide();
    avifile::CompressorDialog compressors(forms_.main.get(), AVICOMPRESSOPTIONS{});
    compressors.show();
    EXPECT_TRUE(waitFor([&] { return mappedRect(display_.get(), compressors.winId()).has_value(); }));
    EXPECT_EQ(nameAndClass(display_.get(), compressors.winId()),
              std::make_pair(std::string("Video Compression"), std::string("vistrel")));
}

}  // namespace
