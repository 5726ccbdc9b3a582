// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Driving the real grabreel from outside, as a person would: finding its windows on the test display,
// clicking and typing there with xdotool, and asking a window to close as a window manager does. The display
// is the one named by DISPLAY, opened once.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/XServer.h"

typedef struct _XDisplay Display;

namespace e2e {

// A 640 x 480 Xvfb with openbox, started once per test program and made the default display, so
// full-screen frames stay small; returns its name.
constexpr int kSmallScreenWidth = 640, kSmallScreenHeight = 480;
const std::string& useSmallDisplay();

// The time-pattern window (TimePatternWindow.cpp), titled "Time pattern", started and shown; null when it
// did not show.
std::unique_ptr<testsupport::ChildProcess> showTimePattern();

// The test's own connection to DISPLAY, for checks of a window's properties.
Display* display();

struct WindowInfo {
    unsigned long id = 0;
    std::string title;         // _NET_WM_NAME, else WM_NAME
    long pid = -1;             // _NET_WM_PID
    int rootX = 0, rootY = 0;  // top-left of the window's inside on the screen
    int width = 0, height = 0;
    bool dialog = false;  // _NET_WM_WINDOW_TYPE_DIALOG
};

// The viewable windows, top-level or not, in stacking order from the bottom.
std::vector<WindowInfo> shownWindows();
// The viewable window titled exactly title; the dialog among several when dialogWanted.
std::optional<WindowInfo> findWindow(const std::string& title, bool dialogWanted = false);
// Any viewable window of dialog type, whatever its title.
std::optional<WindowInfo> findDialog();
// The viewable windows of process pid whose title starts with titlePrefix (Qt may add to a title).
std::vector<WindowInfo> windowsOf(pid_t pid, const std::string& titlePrefix = "");
// The program's main window (titled "Vistrel", no dialog), or its first dialog titled so.
std::optional<WindowInfo> mainWindowOf(pid_t pid);
std::optional<WindowInfo> dialogOf(pid_t pid, const std::string& titlePrefix = "");
bool isShown(unsigned long window);
// Whether the window's atom-list property holds value (say _NET_WM_STATE and _NET_WM_STATE_ABOVE).
bool hasAtom(unsigned long window, const char* property, const char* value);
// A viewable override-redirect window (a drop-down list's popup) other than the region preview.
bool popupOpen();
// The first viewable window whose WM_CLASS class is className (a tray icon, say); 0 when none is.
unsigned long findWindowOfClass(const std::string& className);
// Whether an XEmbed system tray owns the tray selection of screen 0.
bool systemTrayRunning();

void focusWindow(unsigned long window);
// Whether the keyboard focus is on the window or inside it. A window manager gives a new window the
// focus once it has placed it: input sent before may miss it.
bool hasFocus(unsigned long window);
// What a window manager sends when the user closes a window.
void requestClose(unsigned long window);

// Input with xdotool, at its pace. Points are in the window's client area; keys are keysym names joined
// by '+' after modifiers (alt, ctrl, shift): "alt+n", "ctrl+a", "Return", "Escape", "z".
bool clickAt(unsigned long window, int x, int y);
bool pressKeys(const std::string& keys);
bool typeText(const std::string& text);
void movePointerAway();  // to the screen's corner, off every window of the program
// Clicks the drop-down list at (x, y), waits for its popup, types to pick an item and takes it with
// Return; false when the list did not open or did not close.
bool chooseFromList(unsigned long window, int x, int y, const std::string& typed);

// Types a file name into the focused save dialog and takes it with Return.
bool enterFileName(const std::string& file);

// Waits until the window's picture stays the same over a tenth of a second: the program has drawn what
// its last step or activation changed, so a change from here on is the answer to the next input.
bool waitUntilSettled(unsigned long window);

// A fingerprint of the pixels in a rectangle of the window, to tell one picture of it from another.
unsigned long long pixelHash(unsigned long window, int x, int y, int width, int height);

// The wizard's main window, from outside.
namespace wizard {
// The main window's client height while the step box of this name shows, as the program lays it out from
// grabreel/resources/CaptureForm.ui (the first step and the size box share one).
int stepHeight(const std::string& box);
inline const std::string kStep1 = "GroupBox1", kWindowBox = "GroupBox2_1", kOutputFile = "GroupBox3",
                         kCompressor = "GroupBox4", kEnding = "GroupBox5";
// The middle of a control of a step, in the main window's client area, as grabreel/resources/
// CaptureForm.ui places it: each step's box shows at (8, 8).
struct Point {
    int x = 0, y = 0;
};
Point controlPoint(const std::string& name);
// Clicks a radio button of the first step until the step's box shows the new choice (a click that
// comes while the window manager still handles the new window is lost, as a person's would be).
bool chooseRadio(unsigned long window, const std::string& name);
// NextBtn, which sits 8 pixels above the bottom edge of a client area this high.
Point nextButton(int clientHeight);
// Presses Next until the main window of pid has this client height (Next may wait for a file or a
// compressor to be made); false when it does not come.
bool nextUntilHeight(pid_t pid, int height);
}  // namespace wizard

}  // namespace e2e
