// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The application object the handlers rely on: title, modal message boxes, termination.
// Tests install a MessageBoxObserver to see every box (text, caption, flags) and answer it
// instead of a person.

#include <QApplication>
#include <functional>
#include <string>

// Message box flags and answers, as the handlers compose them.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The class name of the program's windows (WM_CLASS), as the desktop entry's StartupWMClass names it.
constexpr const char* WindowClassName = "vistrel";

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

// Returns the button pressed (IDOK, IDYES or IDNO).
using MessageBoxObserver = std::function<int(const MessageBoxRequest&)>;

class TApplication {
  public:
    // Also sets the windows' class name and icon, and fixes the widget style, so the designed layout
    // looks the same on every desktop.
    void Initialize(QApplication* app);
    void setTitle(const std::string& title);
    const std::string& Title() const { return title_; }

    // Enters the event loop until Terminate; returns at once if Terminate came first.
    void Run();
    // The caller runs on to its end; the loop stops when control returns to it.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // A Yes/No box (MB_YESNO) has no close button and ignores Esc: only Yes or No answers it.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
    void ShowException(const std::string& message);

    void setMessageBoxObserver(MessageBoxObserver observer) { observer_ = std::move(observer); }

  private:
    QApplication* app_ = nullptr;
    std::string title_;
    bool terminated_ = false;
    bool running_ = false;
    MessageBoxObserver observer_;
};

extern TApplication Application;

// The program's QApplication: an exception that escapes an event handler is shown through
// Application.ShowException and the message loop goes on (Qt itself would end the program).
class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
