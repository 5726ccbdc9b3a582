// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the recording's end-to-end tests share: finding windows on the test display, typing and
// clicking there as a person would (xdotool), and reading a recorded AVI back with ffprobe and ffmpeg.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace e2e {

// A 640 x 480 Xvfb with openbox, started once per test program and made the default display, so
// full-screen frames stay small; returns its name.
constexpr int kSmallScreenWidth = 640, kSmallScreenHeight = 480;
const std::string& useSmallDisplay();

// The display named by DISPLAY, opened once.
struct WindowInfo {
    unsigned long id = 0;
    int rootX = 0, rootY = 0;  // top-left of the window's inside on the screen
    int width = 0, height = 0;
    bool dialog = false;  // _NET_WM_WINDOW_TYPE_DIALOG
};

// The viewable window titled exactly title (_NET_WM_NAME or WM_NAME); the dialog among several when
// dialogWanted.
std::optional<WindowInfo> findWindow(const std::string& title, bool dialogWanted = false);
// Any viewable window of dialog type, whatever its title.
std::optional<WindowInfo> findDialog();
// A viewable override-redirect window (a drop-down list's popup), other than except.
bool popupOpen();
void focusWindow(unsigned long id);
// The first viewable window whose WM_CLASS class is className (a tray icon, say); 0 when none is.
unsigned long findWindowOfClass(const std::string& className);
// Whether an XEmbed system tray owns the tray selection of screen 0.
bool systemTrayRunning();

// xdotool with these arguments on DISPLAY; true when it succeeded.
bool xdotool(const std::vector<std::string>& args);
bool clickAt(unsigned long window, int x, int y);
bool pressKeys(const std::string& keys);  // e.g. "alt+n", "Return", "ctrl+a"
bool typeText(const std::string& text);

// The positions (pts) of the index entries that carry a picture; positions without a frame have empty
// entries.
std::vector<int64_t> picturePositions(const std::string& file);
// What ffmpeg says when it decodes every frame of the file: empty when nothing went wrong.
std::string decodeErrors(const std::string& file);
// What ffprobe says of the file's video stream, as key=value lines.
std::string probe(const std::string& file);

// The values of the fourth byte of every pixel of every frame, decoded by ffmpeg as B,G,R,A.
std::set<int> alphaValues(const std::string& file);
// Whether a file is whole: the frames its header counts (-1 when unreadable), the packets a reader
// finds, and what ffmpeg says when it decodes every frame (empty when nothing went wrong).
struct Completeness {
    int64_t headerFrames = -1;
    int64_t packets = -1;
    std::string decodeErrors;
    std::string details;
};
Completeness completeness(const std::string& file);

struct Frame {
    int64_t sample = 0;               // position in the video, in frame periods
    std::optional<uint32_t> shownMs;  // the time pattern's value in it, if readable
};
// The frames that hold a picture, with the time pattern read at (x, y) of each.
std::vector<Frame> decodeTimePattern(const std::string& file, int x, int y);

// Empty when every frame shows the time of its position within one frame period (after aligning the
// pattern's clock with the recording's start); otherwise what does not match.
std::string timeMismatch(const std::vector<Frame>& frames, int framesPerSecond);

}  // namespace e2e
