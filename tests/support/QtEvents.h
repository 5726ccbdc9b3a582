// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Waiting on the Qt side of a test: pumping the event loop while a condition is awaited, and answering
// the modal dialog that the code under test is about to open (it runs its own loop until answered).

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "grabreel/app/Application.h"
#include "tests/support/XServer.h"

namespace testsupport {

// Processes events (the program's timers, the X connection) until condition holds or bound passes.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return condition();
        },
        bound);
}

// Processes events until the program asks its application to end.
inline bool pumpUntilTerminated(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    return pumpUntil([] { return Application.Terminated(); }, bound);
}

// Runs action once, on the next modal widget that is up and, where ready is given, ready for it (say,
// mapped on the X server). Call it before the code that opens the dialog: action runs from the
// dialog's own loop. The watch belongs to the application, so one that never acts cannot outlive it;
// give action copies of what it needs unless the dialog surely opens before the caller returns.
inline void whenModalOpens(std::function<void(QWidget*)> action, std::function<bool(QWidget*)> ready = {}) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action = std::move(action), ready = std::move(ready)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || (ready && !ready(modal))) return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}

// The next modal dialog is the save dialog: the path typed into its name field, as a person would (the
// dialog keeps an earlier selection otherwise), and the dialog accepted.
inline void answerSaveDialog(const std::string& path) {
    whenModalOpens([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) {
            static_cast<QDialog*>(modal)->reject();  // not the dialog expected: the caller sees no file
            return;
        }
        name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
}

}  // namespace testsupport
