#include "grabreel/app/Application.h"

#include <QApplication>
#include <QMessageBox>

TApplication Application;

void TApplication::Initialize(QApplication* app) {
    app_ = app;
    terminated_ = false;
}

void TApplication::setTitle(const std::string& title) {
    title_ = title;
    QApplication::setApplicationDisplayName(QString::fromStdString(title));
}

void TApplication::Run() {
    if (!terminated_) QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QApplication::exit(0);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    const MessageBoxRequest request{text, caption, flags};
    if (observer_) return observer_(request);

    // The texts keep their "\r\n" as composed; on screen each pair is one line break.
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (flags & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (flags & MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    if (flags & MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void TApplication::ShowException(const std::string& message) { MessageBox(message, title_, MB_ICONERROR); }
