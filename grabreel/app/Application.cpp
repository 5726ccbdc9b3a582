// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>
#include <exception>

#include "platform/CloseOnlyWindows.h"

TApplication Application;

namespace {

// The one question the program asks has exactly two answers: neither Esc nor the window's close
// button may answer it (Qt would take either for No).
class QuestionBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

constexpr const char* kNeverMinimisedName = "vistrel-never-minimised";

// The windows offer no minimise, but a pager, a task bar or a key binding can still ask the window
// manager to minimise one. The wizard is always on top and the only way into the program, and a desktop
// may have no panel to bring it back from: a shown window that becomes minimised is restored at once.
class NeverMinimised final : public QObject {
  public:
    explicit NeverMinimised(QObject* application) : QObject(application) {
        setObjectName(QString::fromLatin1(kNeverMinimisedName));
        application->installEventFilter(this);
    }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType()) return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow() || !window->isVisible() || !window->isMinimized()) return false;
        // After the change is delivered everywhere; the widget's end cancels it.
        QTimer::singleShot(0, window, [window] {
            if (window->isVisible() && window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        });
        return false;
    }
};

}  // namespace

void TApplication::Initialize(QApplication* app) {
    app_ = app;
    terminated_ = false;
    // The class part of every window's WM_CLASS, which a dock matches against the desktop entry.
    QCoreApplication::setApplicationName(QString::fromLatin1(WindowClassName));
    Q_INIT_RESOURCE(grabreel);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/vistrel.svg")));
    // The window is laid out to the pixel; a desktop's own style could pad controls past their sizes.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    // No window is minimised or maximised: the window flags ask it, the platform makes it so where the
    // window manager ignores them, and a window minimised all the same comes back.
    platform::keepWindowsCloseOnly(app);
    if (!app->findChild<QObject*>(QString::fromLatin1(kNeverMinimisedName), Qt::FindDirectChildrenOnly))
        new NeverMinimised(app);
}

// Not the toolkit's display name: that would append " — Vistrel" to every caption.
void TApplication::setTitle(const std::string& title) {
    title_ = title;
}

void TApplication::Run() {
    if (terminated_) return;
    running_ = true;
    QApplication::exec();
    running_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    // Before the loop runs there is nothing to stop, and Qt would remember the exit and end every
    // later modal loop (a message box) at once.
    if (running_) QApplication::exit(0);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    const MessageBoxRequest request{text, caption, flags};
    if (observer_) return observer_(request);

    // The texts keep their "\r\n" as composed; on screen each pair is one line break.
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const bool question = (flags & MB_YESNO) != 0;
    QuestionBox questionBox(QApplication::activeWindow());
    QMessageBox plainBox(QApplication::activeWindow());
    QMessageBox& box = question ? questionBox : plainBox;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (flags & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (flags & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A title bar without a close button (set last: the buttons reset the window's hints).
        box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void TApplication::ShowException(const std::string& message) {
    MessageBox(message, title_, MB_ICONERROR);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        Application.ShowException(error.what());
    } catch (...) {
        Application.ShowException("Unknown exception");
    }
    return false;
}
