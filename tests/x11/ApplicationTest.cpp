// SPDX-License-Identifier: GPL-2.0-or-later
// The application object: its message boxes on screen and through the test seam, termination, and
// exceptions that escape handlers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <stdexcept>
#include <vector>

#include "grabreel/app/Application.h"
#include "tests/support/QtEvents.h"

namespace {

// Puts the process-wide Application object through a real Qt event loop. The fixture initializes
// it on qApp before a test and again afterwards, because the object outlives each test. A real
// message box blocks its caller until it is answered, so those tests arm a callback with
// whenModalOpens before they call MessageBox, and the callback reads the box and clicks a button.
// Other tests install an observer, which receives the request and returns the answer in place of a
// user.
class ApplicationObject : public testing::Test {
  protected:
    void SetUp() override {
        Application.Initialize(qApp);
        Application.setTitle("Vistrel");
    }
    void TearDown() override {
        // The observers set here capture locals of the test body, which are gone by now, so none
        // may stay installed.
        Application.setMessageBoxObserver(nullptr);
        Application.Initialize(qApp);
    }
};

// Properties of a box, copied while it is up, because the click that answers it also ends it.
struct Shown {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Keeps the callbacks to message boxes: they use the result of their own cast without a null
// check.
bool isMessageBox(QWidget* modal) {
    return qobject_cast<QMessageBox*>(modal) != nullptr;
}

// Shows a real box and presses the given button once it is up.
int showAndPress(const std::string& text, unsigned flags, QMessageBox::StandardButton press, Shown& shown) {
    // Armed before MessageBox, which returns only after the click. The captured references stay
    // valid because this function is still waiting in that call when the callback runs.
    testsupport::whenModalOpens(
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            shown = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            // The press must be among the buttons the flags give, as button() returns null for one
            // the box lacks.
            box->button(press)->click();
        },
        isMessageBox);
    return Application.MessageBox(text, "Vistrel", flags);
}

TEST_F(ApplicationObject, TitleClassNameAndIcon) {
    EXPECT_EQ(Application.Title(), "Vistrel");
    // No display name: the toolkit would append it to every window's caption.
    EXPECT_EQ(QApplication::applicationDisplayName(), QApplication::applicationName());
    EXPECT_EQ(QApplication::applicationName(), "vistrel");
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    // An icon can be non-null and still yield no picture, so one size is rendered as well.
    EXPECT_FALSE(QApplication::windowIcon().pixmap(48, 48).isNull()) << "the SVG icon did not render";
}

TEST_F(ApplicationObject, OnlyYesOrNoAnswersTheQuestion) {
    for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        // Each starts at the value that fails its check below, so a callback that never ran cannot
        // pass.
        bool triedToDismiss = false, stillShown = false, closeButtonOffered = true;
        testsupport::whenModalOpens(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                closeButtonOffered = box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
                QTest::keyClick(box, Qt::Key_Escape);
                box->windowHandle()->close();  // what the window manager's close button asks for
                triedToDismiss = true;
                // Looks on a later turn of the event loop, when a dismissal would have taken
                // effect. The box is captured by value since the outer lambda's local is gone by
                // then, and as context object it cancels the timer if it is destroyed.
                QTimer::singleShot(0, box, [&, box] {
                    stillShown = box->isVisible();
                    box->button(answer)->click();
                });
            },
            isMessageBox);
        const int result =
            Application.MessageBox("Go on?", "Invalid Module, Continue?", MB_YESNO | MB_ICONERROR);
        EXPECT_TRUE(triedToDismiss);
        EXPECT_TRUE(stillShown) << "Esc or the close request dismissed the box";
        EXPECT_FALSE(closeButtonOffered);
        EXPECT_EQ(result, answer == QMessageBox::Yes ? IDYES : IDNO);
    }
}

TEST_F(ApplicationObject, MessageBoxesOnScreen) {
    struct Case {
        unsigned flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        int result;
    };
    // The yes/no flags come twice so that each button's result is checked.
    const Case cases[] = {
        {MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_YESNO | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
         IDYES},
        {MB_YESNO | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Shown shown;
        EXPECT_EQ(showAndPress("First line\r\n\r\nThird line", c.flags, c.press, shown), c.result);
        EXPECT_EQ(shown.title, "Vistrel");
        EXPECT_EQ(shown.text, "First line\n\nThird line");  // each \r\n one line break
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
    }
}

TEST_F(ApplicationObject, TheSeamSeesTextsAsComposedAndAnswers) {
    std::vector<MessageBoxRequest> seen;
    // With the observer answering, the text keeps its \r\n; only the box on screen shows plain
    // line breaks.
    Application.setMessageBoxObserver([&](const MessageBoxRequest& box) {
        seen.push_back(box);
        return IDNO;
    });
    EXPECT_EQ(Application.MessageBox("Go on?\r\nSay no.", "Question", MB_YESNO | MB_ICONERROR), IDNO);
    Application.ShowException("disk full");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Go on?\r\nSay no.");
    EXPECT_EQ(seen[0].caption, "Question");
    EXPECT_EQ(seen[0].flags, MB_YESNO | MB_ICONERROR);
    EXPECT_EQ(seen[1].text, "disk full");
    EXPECT_EQ(seen[1].caption, "Vistrel");
    EXPECT_EQ(seen[1].flags, MB_ICONERROR);
}

TEST_F(ApplicationObject, TerminateEndsTheLoopOnceTheHandlerReturns) {
    bool handlerFinished = false;
    // Queued before Run so that it fires inside the loop.
    QTimer::singleShot(0, [&] {
        Application.Terminate();
        handlerFinished = true;  // the caller runs on to its end
    });
    Application.Run();
    EXPECT_TRUE(handlerFinished);
    EXPECT_TRUE(Application.Terminated());
    // A loop started here would have nothing left to end it, and the test would hang.
    Application.Run();  // after Terminate the loop does not start again
}

TEST_F(ApplicationObject, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn) {
    std::vector<MessageBoxRequest> seen;
    Application.setMessageBoxObserver([&](const MessageBoxRequest& box) {
        seen.push_back(box);
        return IDOK;
    });
    bool laterEventRan = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("out of memory"); });
    // Queued behind the throwing handler, so it runs only if the loop survived the exception.
    QTimer::singleShot(0, [&] { laterEventRan = true; });
    // Events are processed here without Application.Run, so the exception has to be caught where
    // events are delivered, not around Run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return laterEventRan; }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "out of memory");
    EXPECT_EQ(seen[0].caption, "Vistrel");
    EXPECT_EQ(seen[0].flags, MB_ICONERROR);
}

}  // namespace
