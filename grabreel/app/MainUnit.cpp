// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/MainUnit.h"

#include "platform/PlatformLoader.h"

// Holds the state that the wizard and the recording code share, and builds the help text for a
// step. The globals start at defaults and are changed directly by other code. At Start, the target
// window, cursor choice and frame rate are copied into the session's settings; the prepared area,
// screen size and frame count come back here as results.
TCaptureForm* CaptureForm = nullptr;
TOverlayForm* OverlayForm = nullptr;

const std::string HookLibraryName = "libhookling.so";
const std::string AppTitle = "Vistrel";
const std::string DownloadAddress = VISTREL_DOWNLOAD_URL;

// Order matters: helpText indexes this by tag, adds reasons to entries 0 and 2, and replaces the
// last one on Wayland. Moving an entry would attach those changes to the wrong step.
const std::array<std::string, 6> HelpTexts = {
    "Here is where you choose what you want to capture in your AVI video and your desired frame "
    "rate.\r\n\r\nThe frames per second is largely dependant on system CPU power. There are many cases where "
    "you will not get as many frames per second as you desire because of the system not being able to "
    "capture and compress screen data quickly enough.\r\n\r\nIf you choose to include the mouse cursor, "
    "certain effects, such as the cursor shadow or pointer trail will not show up in the video.",
    "Here is where you choose the window and the region within that window that you wish to capture. Select "
    "the \"Full frame\" option to capture the entire window including the title bar, menus, and borders if "
    "they are present. Selecting the \"Client area\" option captures the \"working area\" of the window, "
    "that does not include these items.\r\n\r\nIf you define a custom rectangular region within the window "
    "to capture, it should lie entirely within the window.\r\n\r\nIt is recommended that you do not resize "
    "your window during the capture process.",
    "Depending on the video codec that you will choose in step 4, your rectangular region size may or may "
    "not be compatible with the video compressor. It is recommended that you use the default size of 320x200 "
    "if you experience problems with other sizes. Most, although not all, video compressors require a "
    "specfic ratio of capture width/height. Very few compressors will work with odd dimensions, and it is "
    "recommended that you keep the dimensions even numbers.",
    "As soon as you choose an output file, the file will be created.  Screen shots will not be written to "
    "the video file until you set up all the options and start the recording process.\r\n\r\nAlways output "
    "to a hard disk drive, most forms of removable storage do not have enough speed to keep up with the "
    "large amounts of data that need to be constantly written to the video file.",
    "Choose a video compressor by clicking the \"Change AVI compressor\" button. Generally, the more "
    "advanced the compressor, the more CPU power is needed. However, if you choose not to compress the data "
    "by selecting \"Full Frames (uncompressed)\" in the dialog, the video file may reach a size of over a "
    "gigabyte within less than a minute.",
    "As soon as you click the \"Start\" button this window will disappear and the recording will start. The "
    "recording will stop after the specified amount of time or when you press \"ESC\".\r\n\r\nWhen you press "
    "escape, or the recording time elapses, a message will appear letting you know that the movie has been "
    "captured. It is possible that certain applications running on your system will intercept escape key "
    "presses and not pass them down the hook chain for this application to read. If you press escape and the "
    "message does not appear, try setting the focus to a different application and press escape again.",
};

std::string helpText(size_t tag) {
    static const std::string waylandStart =
        "As soon as you click the \"Start\" button this window will disappear and the recording will start. "
        "The recording will stop after the specified amount of time, when you choose \"Stop recording\" on "
        "the tray icon, when you run \"grabreel --stop\" (bind it to a key in your desktop's settings), or "
        "when the program gets SIGINT or SIGTERM.\r\n\r\nEsc stops the recording only where the desktop "
        "binds it through its shortcut portal (KDE Plasma 5.27 or later, GNOME 48 or later): Wayland keeps "
        "key presses from other programs. When the recording stops, a message will appear letting you know "
        "that the movie has been captured.";
    // With six texts the last tag is 5. This returns before the platform is asked for its choices.
    if (tag == HelpTexts.size() - 1 && platform::waylandSession()) return waylandStart;
    // What this desktop does not offer is said where its choice is disabled.
    const platform::CaptureChoices choices = platform::currentPlatform().captureChoices();
    std::string unavailable;
    // An empty reason means the choice is offered, so nothing is added. Several reasons can build
    // up, each starting a new paragraph.
    const auto add = [&](const char* what, const std::string& why) {
        if (!why.empty()) unavailable += "\r\n\r\n" + std::string(what) + " cannot be chosen here. " + why;
    };
    if (tag == 0) {
        add("A specific window", choices.noWindow);
        add("A rectangle that follows the mouse", choices.noPointer);
    } else if (tag == 2) {
        add("Showing the region", choices.noPreview);
    }
    // at() throws std::out_of_range for a tag of 6 or more instead of reading past the array.
    return HelpTexts.at(tag) + unavailable;
}

// Callers look up an export with find and test the result before calling it, so a missing export
// is a case they handle.
platform::SharedLibrary HookLibrary;

int32_t StepPos = 1;
std::array<QGroupBox*, 7> StepBoxes{};

std::vector<platform::WindowId> WindowHandles;
platform::WindowId TargetWindow = 0;
// Left, top, right and bottom, not a width and height: a 320x200 region at 100,50 is {100, 50,
// 420, 250}. Preparing a source overwrites this with the area it reports.
Rect CaptureRect{0, 0, 320, 200};

// Both stay 0 until a source reports a screen size; an empty size leaves the earlier values in
// place.
int32_t ScreenWidth = 0;
int32_t ScreenHeight = 0;
int32_t FramesPerSecond = 30;
bool IncludeCursor = false;
// Turns true before the session is prepared, so it does not prove that one is running;
// StopOnSignal also asks the session itself.
bool Recording = false;
// Refreshed after each tick that does not end the recording. StopRecording then sets the final
// count, once the queue has drained.
int32_t FramesWritten = 0;
uint32_t RecordStart = 0;
