// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Drives the real grabreel from outside, as a user would: finds its main window on the display, clicks
// at points of its client area and presses keys, all through XTest. Xlib stays in WizardDriver.cpp.

#include <string>
#include <sys/types.h>

typedef struct _XDisplay Display;

namespace wizarde2e {

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Waits for the shown main window of the process pid; false when none appears.
    bool findMainWindow(pid_t pid);
    int clientHeight();
    // Waits until the main window's client height is the given one.
    bool waitForClientHeight(int height);

    void click(int x, int y);  // at a point of the main window's client area
    void key(const char* keysymName);
    void movePointerAway();  // off the window, so no control shows the pointer over it
    // Opens the drop-down list at (x, y), types the first letters of an item and takes it with Return.
    bool pickFromDropDown(int x, int y, const char* keys);

    // A fingerprint of the pixels in a rectangle of the client area, to tell one step box from another.
    unsigned long long pixelHash(int x, int y, int width, int height);

private:
    bool popupShown();
    Display* display_;
    unsigned long window_ = 0;
};

}  // namespace wizarde2e
