// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/ProgramDriver.h"

// Before Xlib, whose Window type a capture mode of the program is named like.
#include "grabreel/wizard/WizardLayout.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/Command.h"
#include "tests/support/XServer.h"

namespace e2e {

namespace {

// Windows of the program under test come and go while we look at them; a request about one that has
// just gone is no failure of the test.
int ignoreXError(Display*, XErrorEvent*) {
    // Xlib's default handler ends the process on such an error. With this one, the only sign of a
    // failed request is its own return value, so the functions below test that.
    return 0;
}

// Holds an Xlib reply until the end of the scope.
struct XData {
    // Null until a reply arrives, so a request that failed leaves nothing to free. Each request
    // needs an XData of its own, because a second reply stored here would leak the first.
    unsigned char* data = nullptr;
    ~XData() {
        if (data) XFree(data);
    }
};

Atom atom(const char* name) {
    // False has the server create an atom it does not know yet, so a name no client has used still
    // gives a valid atom.
    return XInternAtom(display(), name, False);
}

std::string windowTitle(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData reply;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title. A property of
    // another type comes back with a count of 0 and falls through to the older WM_NAME below.
    if (XGetWindowProperty(d, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format,
                           &count, &after, &reply.data) == Success &&
        reply.data && count > 0)
        return std::string(reinterpret_cast<char*>(reply.data), count);
    char* name = nullptr;
    std::string title;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

long windowPid(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData reply;
    if (XGetWindowProperty(d, w, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &reply.data) == Success &&
        reply.data && count == 1)
        return *reinterpret_cast<long*>(reply.data);
    // Stands for a window without a usable process id; no real process has it, so windowsOf never
    // matches such a window to a program.
    return -1;
}

// Visits a window before its children, and siblings from the bottom of the stack to the top. A
// window that has gone by the time it is asked about is left out together with its subtree.
void forEachWindow(Display* d, Window w, const std::function<void(Window, const XWindowAttributes&)>& visit) {
    XWindowAttributes attributes{};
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
    info.title = windowTitle(d, w);
    info.pid = windowPid(d, w);
    info.width = attributes.width;
    info.height = attributes.height;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own corner is translated to root coordinates instead.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info.rootX, &info.rootY, &child);
    info.dialog = hasAtom(w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG");
    return info;
}

std::optional<WindowInfo> firstShown(const std::function<bool(const WindowInfo&)>& wanted) {
    for (const WindowInfo& w : shownWindows())
        if (wanted(w)) return w;
    return std::nullopt;
}

}  // namespace

// The statics are built in order on the first call: server, window manager on that server, then
// the default display. They are destroyed in reverse, so the manager goes before its server.
// display() connects once and keeps that connection, so this has to run before anything that
// reaches display().
const std::string& useSmallDisplay() {
    static testsupport::XvfbServer server(kSmallScreenWidth, kSmallScreenHeight);
    static testsupport::WindowManager manager(server.name());
    static const std::string name = [] {
        server.makeDefault();
        return server.name();
    }();
    return name;
}

std::unique_ptr<testsupport::ChildProcess> showTimePattern() {
    auto pattern = std::make_unique<testsupport::ChildProcess>(VISTREL_TEST_BIN_DIR "/time-pattern",
                                                               std::vector<std::string>{"Time pattern"});
    // Null means the window did not show in time; the child process object is then destroyed on
    // return. Otherwise the caller owns it.
    if (!testsupport::waitUntil([] { return findWindow("Time pattern").has_value(); })) return nullptr;
    return pattern;
}

Display* display() {
    static Display* connection = [] {
        // Installed before the connection opens, for the whole process. The static is set once, so
        // a failed open stays null for every later call.
        XSetErrorHandler(ignoreXError);
        return XOpenDisplay(nullptr);
    }();
    return connection;
}

std::vector<WindowInfo> shownWindows() {
    std::vector<WindowInfo> shown;
    Display* d = display();
    if (!d) return shown;
    forEachWindow(d, DefaultRootWindow(d), [&](Window w, const XWindowAttributes& attributes) {
        // IsViewable also requires every ancestor to be mapped. Windows of any depth are listed,
        // since a window manager may have put a program's window inside a frame.
        if (attributes.map_state == IsViewable && w != DefaultRootWindow(d))
            shown.push_back(describe(d, w, attributes));
    });
    return shown;
}

std::optional<WindowInfo> findWindow(const std::string& title, bool dialogWanted) {
    return firstShown([&](const WindowInfo& w) { return w.title == title && (!dialogWanted || w.dialog); });
}

std::optional<WindowInfo> findDialog() {
    return firstShown([](const WindowInfo& w) { return w.dialog; });
}

std::vector<WindowInfo> windowsOf(pid_t pid, const std::string& titlePrefix) {
    std::vector<WindowInfo> found;
    for (const WindowInfo& w : shownWindows())
        if (w.pid == pid && !w.title.empty() && w.title.rfind(titlePrefix, 0) == 0) found.push_back(w);
    return found;
}

std::optional<WindowInfo> mainWindowOf(pid_t pid) {
    for (const WindowInfo& w : windowsOf(pid, "Vistrel"))
        if (!w.dialog) return w;
    return std::nullopt;
}

std::optional<WindowInfo> dialogOf(pid_t pid, const std::string& titlePrefix) {
    for (const WindowInfo& w : windowsOf(pid, titlePrefix))
        if (w.dialog) return w;
    return std::nullopt;
}

bool isShown(unsigned long window) {
    XWindowAttributes attributes{};
    // A window that no longer exists makes the attribute request fail and so counts as not shown.
    return XGetWindowAttributes(display(), window, &attributes) && attributes.map_state == IsViewable;
}

bool hasAtom(unsigned long window, const char* property, const char* value) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    XData reply;
    // Reads up to 32 atoms. Xlib hands 32-bit items over as longs, the size of Atom, so the reply
    // can be searched as an array of Atom.
    if (XGetWindowProperty(display(), window, atom(property), 0, 32, False, XA_ATOM, &type, &format, &count,
                           &after, &reply.data) != Success ||
        !reply.data)
        return false;
    const Atom* atoms = reinterpret_cast<Atom*>(reply.data);
    return std::find(atoms, atoms + count, atom(value)) != atoms + count;
}

bool popupOpen() {
    Display* d = display();
    if (!d) return false;
    bool open = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // The root's direct children are enough: a window manager does not reparent override-redirect
    // windows.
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

unsigned long findWindowOfClass(const std::string& className) {
    Display* d = display();
    if (!d) return 0;
    unsigned long found = 0;
    forEachWindow(d, DefaultRootWindow(d), [&](Window w, const XWindowAttributes& attributes) {
        XClassHint hint{};
        // The walk cannot be stopped early, so later windows are turned away here once one is
        // found. The class hint is fetched last, so that an early return has nothing to free.
        if (found || attributes.map_state != IsViewable || !XGetClassHint(d, w, &hint)) return;
        if (hint.res_class && className == hint.res_class) found = w;
        XFree(hint.res_name);
        XFree(hint.res_class);
    });
    return found;
}

bool systemTrayRunning() {
    Display* d = display();
    return d && XGetSelectionOwner(d, atom("_NET_SYSTEM_TRAY_S0")) != None;
}

void focusWindow(unsigned long window) {
    Display* d = display();
    XRaiseWindow(d, window);
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    // Waits until the server has handled both requests, so that keys sent afterwards over
    // xdotool's own connection meet the new focus.
    XSync(d, False);
}

bool hasFocus(unsigned long window) {
    Display* d = display();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Climbs from the focused window to the root, so focus on a control inside the window counts
    // as well. None and PointerRoot are special values, not windows, and cannot be queried.
    while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(d)) {
        if (focus == window) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

void requestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window, which decides
    // itself whether to close. The flush sends it off without waiting for an answer.
    XSendEvent(display(), window, False, NoEventMask, &event);
    XFlush(display());
}

// xdotool with these arguments on DISPLAY; true when it succeeded.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv).exitCode == 0;
}

bool clickAt(unsigned long window, int x, int y) {
    // Coordinates count from the window's upper left corner. The pointer stays there afterwards,
    // so hover effects can show until movePointerAway.
    return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                    "click", "1"});
}

bool pressKeys(const std::string& keys) {
    return xdotool({"key", "--clearmodifiers", keys});
}

bool typeText(const std::string& text) {
    return xdotool({"type", "--delay", "20", text});
}

void movePointerAway() {
    xdotool({"mousemove", "0", "0"});
}

bool chooseFromList(unsigned long window, int x, int y, const std::string& typed) {
    // Any popup already open would satisfy this wait, so none may be open beforehand. The typed
    // text and Return go to whatever has the focus, hence the wait before typing.
    if (!clickAt(window, x, y) || !testsupport::waitUntil(popupOpen)) return false;
    return typeText(typed) && pressKeys("Return") && testsupport::waitUntil([] { return !popupOpen(); });
}

bool enterFileName(const std::string& file) {
    return typeText(file) && pressKeys("Return");
}

unsigned long long pixelHash(unsigned long window, int x, int y, int width, int height) {
    // The area has to lie inside the window and on the screen, or the server refuses it and the
    // result is 0.
    XImage* image = XGetImage(display(), window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long long hash = 1469598103934665603ull;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            hash = (hash ^ XGetPixel(image, column, row)) * 1099511628211ull;
    XDestroyImage(image);
    return hash;
}

bool waitUntilSettled(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), window, &attributes)) return false;
    const auto picture = [&] { return pixelHash(window, 0, 0, attributes.width, attributes.height); };
    unsigned long long last = picture();
    auto since = std::chrono::steady_clock::now();
    return testsupport::waitUntil([&] {
        const unsigned long long now = picture();
        // Each change restarts the clock: the picture must stay the same for 100 ms on end, and a
        // window that keeps moving never meets the condition.
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(100);
    });
}

namespace wizard {

namespace {

struct Rect {
    // Kept when the form has no such control. controlPoint then gives 8 - 1000 + 0 = -992 both
    // ways, a point outside the window.
    int x = -1000, y = -1000, width = 0, height = 0;
};

// A control's geometry as the form file gives it, relative to its box (for NextBtn, to the window).
Rect formGeometry(const std::string& name) {
    static const std::string form = [] {
        std::ifstream in(VISTREL_SOURCE_DIR "/grabreel/resources/CaptureForm.ui");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const size_t at = form.find("name=\"" + name + "\"");
    // Takes the first rect after the name. An unknown name passes npos on, which skips the parsing
    // below. The pattern has no blanks between its tags, so the form must write the whole rect
    // without any there.
    const size_t rect = at == std::string::npos ? at : form.find("<rect>", at);
    Rect r;
    if (rect != std::string::npos)
        std::sscanf(form.c_str() + rect, "<rect><x>%d</x><y>%d</y><width>%d</width><height>%d</height>", &r.x,
                    &r.y, &r.width, &r.height);
    return r;
}

}  // namespace

Point controlPoint(const std::string& name) {
    const Rect r = formGeometry(name);
    // The box starts 8 pixels in from the window's left and top. A control at x 10 and 60 wide
    // gives 8 + 10 + 30 = 48, its middle.
    return {8 + r.x + r.width / 2, 8 + r.y + r.height / 2};
}

bool chooseRadio(unsigned long window, const std::string& name) {
    const Point at = controlPoint(name);
    // The first step's box, seen with the pointer away so that no hover shows.
    const auto box = [&] {
        movePointerAway();
        return pixelHash(window, 8, 8, 273, 130);
    };
    movePointerAway();
    if (!waitUntilSettled(window)) return false;
    // Taken once, before the first click, so a change that arrives late still counts in a later
    // round. A click that alters nothing in the box, however often repeated, ends in false.
    const unsigned long long before = box();
    return testsupport::waitUntil([&] {
        clickAt(window, at.x, at.y);
        return testsupport::waitUntil([&] { return box() != before; }, std::chrono::milliseconds(500));
    });
}

int stepHeight(const std::string& box) {
    // The leading colons reach the program's own layout function; without them the name would be
    // looked up in e2e::wizard. Expected heights thus follow the program's layout.
    return ::wizard::stepLayout(formGeometry(box).height, formGeometry("HelpGBox").height,
                                formGeometry("StartBtn").height)
        .clientHeight;
}

Point nextButton(int clientHeight) {
    const Rect r = formGeometry("NextBtn");
    // Measured from the bottom edge, as the window's height differs between steps: at height 300
    // with a button 24 high, y is 300 - 8 - 12 = 280.
    return {r.x + r.width / 2, clientHeight - 8 - r.height / 2};
}

bool nextUntilHeight(pid_t pid, int height) {
    return testsupport::waitUntil(
        [&] {
            // Looked up afresh each round, since the button's place depends on the current height.
            const auto main = mainWindowOf(pid);
            if (!main) return false;
            // Height alone tells the steps apart: a window that already has the wanted height is
            // accepted without a click.
            if (main->height == height) return waitUntilSettled(main->id);
            // Clicked, not Alt+N: choosing a window to capture hands the focus to that window.
            const Point next = nextButton(main->height);
            clickAt(main->id, next.x, next.y);
            // Gives the click up to 500 ms to take effect before the next round clicks again;
            // clicking at once could run past the wanted step. A step of another height on the way
            // just leads to one more round.
            return testsupport::waitUntil(
                [&] {
                    const auto now = mainWindowOf(pid);
                    return now && now->height == height;
                },
                std::chrono::milliseconds(500));
        },
        std::chrono::seconds(15));
}

}  // namespace wizard

}  // namespace e2e
