// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/RecordingE2E.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/TimePattern.h"
#include "tests/support/Command.h"
#include "tests/support/XServer.h"

namespace e2e {

using testsupport::run;

namespace {

// Windows of the program under test come and go while we look at them; a request about one that has
// just gone is no failure of the test.
int ignoreXError(Display*, XErrorEvent*) {
    // Xlib ignores this value. Its default handler would end the test program; with this one a
    // failed query just reports failure to its caller, which skips the window.
    return 0;
}

Display* display() {
    // The first call binds the connection to whatever DISPLAY names at that moment, and a later
    // change has no effect. So useSmallDisplay() has to run before anything here looks at a
    // window. The error handler is process-wide and is in place before the first request.
    static Display* connection = [] {
        XSetErrorHandler(ignoreXError);
        return XOpenDisplay(nullptr);
    }();
    return connection;
}

// Tries the UTF-8 title first and falls back to WM_NAME when that property is absent, of another
// type or empty. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string windowTitle(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

bool isDialog(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool dialog = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        const Atom wanted = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        // Xlib hands back 32-bit property items as an array of long, whatever the size of long, so
        // the cast to Atom fits on 64-bit too. A window may list several types; one match is
        // enough.
        const Atom* atoms = reinterpret_cast<Atom*>(data);
        dialog = std::find(atoms, atoms + count, wanted) != atoms + count;
        XFree(data);
    }
    return dialog;
}

// Visits a window before its children, and siblings from the bottom of the stack up. The recursion
// is needed because a window manager usually puts a program's window inside a frame of its own, so
// it is no direct child of the root. Unmapped windows are visited too: each visitor checks
// map_state itself.
void forEachWindow(Display* d, Window w, const std::function<void(Window, const XWindowAttributes&)>& visit) {
    XWindowAttributes attributes{};
    // A window that vanished since its parent was listed ends only its own branch of the walk.
    if (!XGetWindowAttributes(d, w, &attributes)) return;
    visit(w, attributes);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) forEachWindow(d, children[i], visit);
    if (children) XFree(children);
}

WindowInfo describe(Display* d, Window w, const XWindowAttributes& attributes) {
    WindowInfo info;
    info.id = w;
    info.width = attributes.width;
    info.height = attributes.height;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, often the window manager's frame.
    // Translating the window's own (0, 0) to the root gives the place on the screen, without
    // border or title bar.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info.rootX, &info.rootY, &child);
    info.dialog = isDialog(d, w);
    return info;
}

}  // namespace

const std::string& useSmallDisplay() {
    // Order matters: the window manager needs the server's name, and statics are destroyed in
    // reverse, so the manager goes before the server it is connected to.
    static testsupport::XvfbServer server(kSmallScreenWidth, kSmallScreenHeight);
    static testsupport::WindowManager manager(server.name());
    static const std::string name = [] {
        server.makeDefault();
        return server.name();
    }();
    return name;
}

std::optional<WindowInfo> findWindow(const std::string& title, bool dialogWanted) {
    Display* d = display();
    if (!d) return std::nullopt;
    std::optional<WindowInfo> found;
    forEachWindow(d, DefaultRootWindow(d), [&](Window w, const XWindowAttributes& attributes) {
        // The first match in the walk wins. Testing found first also spares the requests to the
        // server for the windows that remain.
        if (found || attributes.map_state != IsViewable || windowTitle(d, w) != title) return;
        if (dialogWanted && !isDialog(d, w)) return;
        found = describe(d, w, attributes);
    });
    return found;
}

std::optional<WindowInfo> findDialog() {
    Display* d = display();
    if (!d) return std::nullopt;
    std::optional<WindowInfo> found;
    forEachWindow(d, DefaultRootWindow(d), [&](Window w, const XWindowAttributes& attributes) {
        if (!found && attributes.map_state == IsViewable && isDialog(d, w))
            found = describe(d, w, attributes);
    });
    return found;
}

bool popupOpen() {
    Display* d = display();
    if (!d) return false;
    bool open = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are looked at: override-redirect windows are left alone by
    // the window manager and so are not put into a frame.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // The region preview is an unmanaged window too; a list's popup is the one that is no preview.
        if (XGetWindowAttributes(d, children[i], &attributes) && attributes.override_redirect &&
            attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1 &&
            windowTitle(d, children[i]).rfind("OverlayForm", 0) != 0)
            open = true;
    }
    if (children) XFree(children);
    return open;
}

void focusWindow(unsigned long id) {
    Display* d = display();
    XRaiseWindow(d, id);
    XSetInputFocus(d, id, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled both requests. xdotool uses a connection of its own, so
    // without this its keys could arrive before the focus has moved.
    XSync(d, False);
}

unsigned long findWindowOfClass(const std::string& className) {
    Display* d = display();
    if (!d) return 0;
    unsigned long found = 0;
    forEachWindow(d, DefaultRootWindow(d), [&](Window w, const XWindowAttributes& attributes) {
        XClassHint hint{};
        if (found || attributes.map_state != IsViewable || !XGetClassHint(d, w, &hint)) return;
        if (hint.res_class && className == hint.res_class) found = w;
        // XGetClassHint allocates both strings, and the caller has to free each of them.
        XFree(hint.res_name);
        XFree(hint.res_class);
    });
    return found;
}

bool systemTrayRunning() {
    Display* d = display();
    return d && XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

bool xdotool(const std::vector<std::string>& args) {
    // Waiting for the exit means the input has been sent on return, not that the program has
    // reacted to it; callers wait for the effect themselves.
    testsupport::ChildProcess tool("xdotool", args);
    return tool.waitForExit() == 0;
}

bool clickAt(unsigned long window, int x, int y) {
    // Move and click go in one xdotool call, with x and y counted from the window's top-left
    // corner. Button 1 is the left one.
    return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                    "click", "1"});
}

bool pressKeys(const std::string& keys) {
    // No window is named, so the keys go to whichever has the focus. Modifiers still held down are
    // released first, or they would change the meaning of the keys.
    return xdotool({"key", "--clearmodifiers", keys});
}

bool typeText(const std::string& text) {
    return xdotool({"type", "--delay", "20", text});
}

std::vector<int64_t> picturePositions(const std::string& file) {
    std::istringstream lines(run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts,size", "-of", "csv=p=0", file})
                                 .out);
    std::vector<int64_t> positions;
    for (std::string line; std::getline(lines, line);) {
        long long pts = -1, size = 0;
        // Output of "0,900", "1,0" and "2,900" gives positions 0 and 2: the entry of size 0 has no
        // picture. A line without two numbers, such as one with N/A, is skipped.
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &size) == 2 && size > 0) positions.push_back(pts);
    }
    return positions;
}

std::string decodeErrors(const std::string& file) {
    // The null output decodes everything and writes nothing. ffmpeg reports on standard error, so
    // that has to be merged into the text returned.
    return run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"},
               testsupport::CommandOptions().mergeErrors())
        .out;
}

std::string probe(const std::string& file) {
    // Counting packets makes ffprobe read through the whole stream, so nb_read_packets tells what
    // is there and not what the header claims.
    return run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of",
                "default=noprint_wrappers=1", file},
               testsupport::CommandOptions().mergeErrors())
        .out;
}

std::set<int> alphaValues(const std::string& file) {
    const std::string pixels =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}).out;
    std::set<int> values;
    // Starts at byte 3 and steps by 4, one pixel each. The cast to uint8_t keeps 0xFF at 255; as a
    // signed char it would enter the set as -1.
    for (size_t at = 3; at < pixels.size(); at += 4) values.insert(static_cast<uint8_t>(pixels[at]));
    return values;
}

Completeness completeness(const std::string& file) {
    Completeness c;
    c.details = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                     "stream=nb_frames,nb_read_packets,duration", "-of", "default=noprint_wrappers=1", file},
                    testsupport::CommandOptions().mergeErrors())
                    .out;
    std::istringstream lines(c.details);
    for (std::string line; std::getline(lines, line);) {
        // The number after the key, or -1 when there is none: ffprobe writes N/A for a count it
        // does not know, and stoll throws on that.
        const auto value = [&](const std::string& key) -> int64_t {
            try {
                return std::stoll(line.substr(key.size()));
            } catch (...) {
                return -1;
            }
        };
        if (line.rfind("nb_frames=", 0) == 0) c.headerFrames = value("nb_frames=");
        if (line.rfind("nb_read_packets=", 0) == 0) c.packets = value("nb_read_packets=");
    }
    c.decodeErrors = decodeErrors(file);
    return c;
}

// Gets positions and pictures from one ffmpeg run: showinfo logs each frame's pts while the
// cropped grey pixels go to a raw file. The two are then paired purely by order, the first logged
// pts with the first picture.
std::vector<Frame> decodeTimePattern(const std::string& file, int x, int y) {
    using namespace timepattern;
    // Beside the test's other temporary files, not the recording's: its disk may be full.
    const std::string raw =
        (std::filesystem::temp_directory_path() / ("time-pattern-" + std::to_string(::getpid()) + ".gray"))
            .string();
    const std::string crop = "crop=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":" +
                             std::to_string(x) + ":" + std::to_string(y) + ",showinfo";
    // passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which would
    // break the pairing of log and pictures. The level has to be info, or showinfo's lines would
    // not appear.
    const std::string log = run({"ffmpeg", "-nostdin", "-y", "-v", "info", "-i", file, "-vf", crop,
                                 "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", raw},
                                testsupport::CommandOptions().mergeErrors())
                                .out;
    std::vector<int64_t> samples;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" pts:");
        if (line.find("Parsed_showinfo") == std::string::npos || at == std::string::npos) continue;
        // From "n: 3 pts:      7 pts_time:0.7" this takes 7: stoll skips the blanks and stops
        // after the digits.
        samples.push_back(std::stoll(line.substr(at + 5)));
    }
    std::ifstream pictures(raw, std::ios::binary);
    // Grey raw video has one byte per pixel and no padding between rows, so one picture is exactly
    // this many bytes and kWidth is also the row stride.
    std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight);
    std::vector<Frame> frames;
    for (int64_t sample : samples) {
        // A short read ends the list, so positions logged without a complete picture are left out.
        if (!pictures.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size())))
            break;
        frames.push_back({sample, decode(grey.data(), kWidth)});
    }
    std::remove(raw.c_str());
    return frames;
}

std::string timeMismatch(const std::vector<Frame>& frames, int framesPerSecond) {
    // An empty answer means a match, so a recording without frames must return some text.
    if (frames.empty()) return "no frames";
    // Kept as a double: at 30 frames per second a whole 33 ms would be a third of a millisecond
    // short per frame, 100 ms or three periods after 300 frames.
    const double period = 1000.0 / framesPerSecond;
    // How far each frame's picture is from its position; one offset (the recording's start on the
    // pattern's clock) must bring all of them within a frame period.
    std::vector<double> offsets;
    std::ostringstream why;
    for (const Frame& frame : frames) {
        if (!frame.shownMs) {
            why << "frame at sample " << frame.sample << " has no readable pattern; ";
            continue;
        }
        offsets.push_back(static_cast<double>(*frame.shownMs) - static_cast<double>(frame.sample) * period);
    }
    if (offsets.empty()) return why.str() + "nothing readable";
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // The median, not the mean, so that a few wrong frames do not shift the reference and make
    // good ones look wrong. With an even count it is the upper of the two middle values.
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].shownMs) continue;
        const double off =
            static_cast<double>(*frames[i].shownMs) - static_cast<double>(frames[i].sample) * period;
        // At 10 frames per second the period is 100 ms. If the median offset is 5000, sample 2
        // should show about 5200: 5300 is exactly one period off and still passes, 5350 is
        // reported as 150 ms off.
        if (off < median - period || off > median + period)
            why << "sample " << frames[i].sample << " shows " << *frames[i].shownMs << " ms, "
                << (off - median) << " ms off; ";
    }
    return why.str();
}

}  // namespace e2e
