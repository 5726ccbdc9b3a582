// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Windows a user would have open beside the program, made with Xlib on the test's own connection.
// Xlib stays in WizardDesktop.cpp: its macros clash with Qt's and GoogleTest's names.

#include <array>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace wizardtest {

using Window = unsigned long;

class Desktop {
  public:
    explicit Desktop(bool underWindowManager);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A plain window; it asks a window manager to keep the given place and size.
    Window create(int x, int y, int width, int height, int border = 0);
    void setNetName(Window w, const std::string& utf8);       // _NET_WM_NAME
    void setLatin1Name(Window w, const std::string& latin1);  // WM_NAME only
    void setClass(Window w, const char* name, const char* className);
    // Maps the window and waits until it is shown (and framed, under a window manager); false if not.
    bool show(Window w);
    void raise(Window w);
    void destroy(Window w);

    // left, right, top, bottom as the window manager announces them.
    std::optional<std::array<long, 4>> frameExtents(Window w);
    Window activeWindow();      // _NET_ACTIVE_WINDOW
    Window topmostRootChild();  // the top of the stacking order without a window manager
    // Whether a (its frame, under a window manager) is stacked above b.
    bool stackedAbove(Window a, Window b);

  private:
    Display* display_;
    bool underWindowManager_;
    std::vector<Window> windows_;
};

}  // namespace wizardtest
