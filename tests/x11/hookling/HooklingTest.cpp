// SPDX-License-Identifier: GPL-2.0-or-later
// The watch library against a real X server: input injected with XTest from a connection of the test,
// callbacks collected from the GLib main context that the test thread drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib's macros (None, Bool, Status) come after the test framework.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>
#include <unistd.h>

#include "hookling/hookling.h"
#include "tests/support/XServer.h"

namespace {

using Point = std::pair<int, int>;

// What the callbacks saw; reset by each test.
int escapeCalls = 0;
// Neither this nor escapeCalls is locked. The tests using them start the watch and run the main
// context on one thread; the test with a worker thread has atomics of its own.
std::vector<Point> moves;

void onEscape() {
    ++escapeCalls;
}
void onMove(int32_t x, int32_t y) {
    moves.emplace_back(x, y);
}

// Runs the thread's main context until condition holds, at most timeout.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The loop below blocks inside GLib until some source is ready, so it needs a timer of its own
    // to wake it. Without one, a condition that never comes true would hang the test.
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, nullptr);
    while (!condition() && !expired) g_main_context_iteration(nullptr, TRUE);
    // The callback holds the address of a local variable, so the source must be gone before this
    // function returns. Destroying it after it has fired is harmless. The unref then gives up the
    // reference from its creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    // Asked once more, because the last iteration may have met the condition and run out of time
    // together.
    return condition();
}

// Dispatches whatever has already arrived, without waiting.
void drainMainContext() {
    // A non-blocking iteration returns FALSE once it had nothing to dispatch. To show that no
    // further callback comes, a test must first make sure the data has arrived, usually by waiting
    // on a Receiver.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Positions are in the coordinates of whoever fills it in: the parent's for createWindow, the
// root's for rootArea.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Prints the usual X geometry form: {100, 100, 300, 200} becomes 300x200+100+100.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// A connection of the test with a window on it that counts what it receives. The server delivers an
// event to the window in the same flush as it hands it to the recordings, so once the window has seen
// an event, the watch's data for it is waiting on the watch's socket.
class Receiver {
  public:
    // The destructor allows for a connection that did not open; the other methods need one that
    // did.
    Receiver() : display_(XOpenDisplay(nullptr)) {}
    ~Receiver() {
        if (display_) XCloseDisplay(display_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A mapped window; override-redirect ones are placed exactly where asked, manager or not.
    Window createWindow(Window parent, Rect r, bool overrideRedirect = false, bool map = true) {
        // The server takes only the attributes named in the value mask below. The event mask
        // decides what count() can see later: an event not selected here never enters received_.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect;
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        const Window window =
            XCreateWindow(display_, parent, r.x, r.y, static_cast<unsigned>(r.width),
                          static_cast<unsigned>(r.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        // With map false the window stays unmapped, which leaves it to the code under test to show
        // it.
        if (map) {
            // Asked again while not shown: a window manager that is still starting may drop the request.
            waitFor([&] {
                if (viewable(window)) return true;
                XMapWindow(display_, window);
                return false;
            });
        }
        return window;
    }

    bool viewable(Window window) {
        // IsViewable also requires every ancestor to be mapped, so for a child window this covers
        // its parent too. A failed query counts as not viewable.
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    // The inside area of a window in root coordinates.
    Rect rootArea(Window window) {
        // XGetGeometry gives a position relative to the parent, which is a frame under a window
        // manager. It is used for the size and the root; the translation then overwrites x and y
        // with the root position of the window's inner corner.
        Window root = None, child = None;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
        return {x, y, static_cast<int>(width), static_cast<int>(height)};
    }

    // The window must be viewable, or the server answers with an error; createWindow waits for
    // that. The sync makes the focus take effect before another connection injects keys.
    void focus(Window window) {
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }

    // Reads events until condition holds (bounded).
    bool waitFor(const std::function<bool()>& condition) {
        // Reading comes before the condition, so the condition sees all that has arrived. Reading
        // also flushes the connection, which sends out a request the condition made in the round
        // before.
        return testsupport::waitUntil([&] {
            read();
            return condition();
        });
    }

    int count(int keyEventType, KeyCode keycode) const {
        // XEvent is a union, so the type is compared before the key fields are read.
        return static_cast<int>(std::count_if(received_.begin(), received_.end(), [&](const XEvent& e) {
            return e.type == keyEventType && e.xkey.keycode == keycode;
        }));
    }
    int count(int type) const {
        return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                              [&](const XEvent& e) { return e.type == type; }));
    }
    const std::vector<XEvent>& received() const { return received_; }
    void forget() {
        // Events already waiting are read first; otherwise they would be counted in the next case.
        read();
        received_.clear();
    }

  private:
    void read() {
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports
        // something. XPending itself does not wait.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            received_.push_back(event);
        }
    }

    Display* display_;
    std::vector<XEvent> received_;
};

// Input goes in through a connection of its own, apart from the watch's and the Receiver's, so it
// reaches both by way of the server like input from a device.
class HooklingTest : public testing::Test {
  protected:
    void SetUp() override {
        injector_ = XOpenDisplay(nullptr);
        ASSERT_NE(injector_, nullptr);
        escapeCalls = 0;
        moves.clear();
    }

    // Runs after a failed ASSERT as well, so a watch the test left on cannot report into the next
    // one. Ending a watch that is not installed does no harm.
    void TearDown() override {
        EndKBHook();
        EndMouseHook();
        drainMainContext();
        XCloseDisplay(injector_);
    }

    // Gives 0 when no key carries the keysym.
    KeyCode keycode(KeySym keysym) const { return XKeysymToKeycode(injector_, keysym); }

    // Presses (+keysym) and releases (-keysym) keys in order, then waits until the server processed them.
    void keys(std::initializer_list<std::pair<bool, KeySym>> strokes) {
        // The sync says only that the server has handled the strokes. Whether the callbacks ran is
        // a separate wait, through pumpUntil.
        for (const auto& [down, keysym] : strokes)
            XTestFakeKeyEvent(injector_, keycode(keysym), down, CurrentTime);
        XSync(injector_, False);
    }
    // These two only queue a request; it is sent with a later XSync on the injector.
    void moveTo(int x, int y) { XTestFakeMotionEvent(injector_, 0, x, y, CurrentTime); }
    void button(unsigned number, bool down) { XTestFakeButtonEvent(injector_, number, down, CurrentTime); }
    void click(int x, int y) {
        moveTo(x, y);
        button(1, true);
        button(1, false);
        XSync(injector_, False);
    }
    // The move watch has reported everything injected before a final move to (x, y).
    bool movedTo(int x, int y) {
        // Reports come in order, so once the last one is (x, y) those before it are in too. It
        // needs a watch with onMove, and a point other than the last one reported, or the wait
        // ends at once.
        moveTo(x, y);
        XSync(injector_, False);
        return pumpUntil([&] { return !moves.empty() && moves.back() == Point{x, y}; });
    }

    Display* injector_ = nullptr;
};

constexpr bool Down = true, Up = false;

TEST_F(HooklingTest, EscCallsOncePerKeyDownUnlessAltIsHeldAndTheFocusedWindowGetsEveryEsc) {
    Receiver receiver;
    const Window window = receiver.createWindow(receiver.root(), {50, 50, 200, 100});
    // Injected keys go to the focused window. Its own count shows that the watch only listens and
    // takes no key away.
    receiver.focus(window);
    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);

    struct Case {
        const char* name;
        std::vector<std::pair<bool, KeySym>> strokes;
        int expectedCalls;
    };
    // expectedCalls leaves out the closing Esc added to each case, hence the + 1 in the checks.
    const std::vector<Case> cases = {
        {"Esc down and up", {{Down, XK_Escape}, {Up, XK_Escape}}, 1},
        {"Esc twice", {{Down, XK_Escape}, {Up, XK_Escape}, {Down, XK_Escape}, {Up, XK_Escape}}, 2},
        {"Alt+Esc", {{Down, XK_Alt_L}, {Down, XK_Escape}, {Up, XK_Escape}, {Up, XK_Alt_L}}, 0},
        {"Esc after Alt is let go",
         {{Down, XK_Alt_L}, {Up, XK_Alt_L}, {Down, XK_Escape}, {Up, XK_Escape}},
         1},
        {"Shift+Esc and Ctrl+Esc",
         {{Down, XK_Shift_L},
          {Down, XK_Escape},
          {Up, XK_Escape},
          {Up, XK_Shift_L},
          {Down, XK_Control_L},
          {Down, XK_Escape},
          {Up, XK_Escape},
          {Up, XK_Control_L}},
         2},
        {"other keys", {{Down, XK_a}, {Up, XK_a}, {Down, XK_Return}, {Up, XK_Return}, {Down, XK_space}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        escapeCalls = 0;
        receiver.forget();
        // The release of space put in front of the closing Esc ends the last case, which leaves
        // that key down.
        std::vector<std::pair<bool, KeySym>> strokes = c.strokes;
        // A final Esc that calls in every case; when the window has it, everything before is in.
        strokes.insert(strokes.end(), {{Up, XK_space}, {Down, XK_Escape}, {Up, XK_Escape}});
        for (const auto& [down, keysym] : strokes)
            XTestFakeKeyEvent(injector_, keycode(keysym), down, CurrentTime);
        XSync(injector_, False);
        // Counts each Esc key-down, reported or not. For "Alt+Esc" it is 2, the case's own and the
        // closing one, while only 1 call is expected.
        const int escapes =
            static_cast<int>(std::count(strokes.begin(), strokes.end(), std::pair{true, KeySym{XK_Escape}}));

        ASSERT_TRUE(pumpUntil([&] { return escapeCalls >= c.expectedCalls + 1; }));
        ASSERT_TRUE(
            receiver.waitFor([&] { return receiver.count(KeyRelease, keycode(XK_Escape)) == escapes; }));
        // The wait above ends as soon as enough calls came. With the window's last key-up seen,
        // one more drain brings out any surplus call before the exact comparison.
        drainMainContext();
        EXPECT_EQ(escapeCalls, c.expectedCalls + 1);
        EXPECT_EQ(receiver.count(KeyPress, keycode(XK_Escape)), escapes);  // nothing swallowed
    }
}

TEST_F(HooklingTest, HeldEscCallsOncePerAutoRepeat) {
    Receiver receiver;
    const Window window = receiver.createWindow(receiver.root(), {50, 50, 200, 100});
    receiver.focus(window);
    Bool detectable = False;
    // The setting belongs to this connection alone. Without it, each repeat would also show up as
    // a key-up, and waiting for exactly one KeyRelease would not work.
    XkbSetDetectableAutoRepeat(receiver.display(), True, &detectable);
    ASSERT_TRUE(detectable);  // repeats reach the window as key-downs alone
    // The repeat rate belongs to the whole server, so the old values are kept to be put back.
    unsigned delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(injector_, XkbUseCoreKbd, &delay, &interval));
    XkbSetAutoRepeatRate(injector_, XkbUseCoreKbd, 100, 20);
    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);

    keys({{Down, XK_Escape}});
    // Kept in a variable and asserted only after the key is up and the rate restored, since a
    // failing ASSERT here would leave Esc held down. With a delay of 100 ms and an interval of 20
    // ms, the fifth key-down comes after about 160 ms.
    const bool repeated = receiver.waitFor([&] { return receiver.count(KeyPress, keycode(XK_Escape)) >= 5; });
    keys({{Up, XK_Escape}});
    XkbSetAutoRepeatRate(injector_, XkbUseCoreKbd, delay, interval);
    XSync(injector_, False);
    ASSERT_TRUE(repeated);
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(KeyRelease, keycode(XK_Escape)) == 1; }));
    // How many repeats fit in depends on timing, so the expected number is taken from what the
    // window received. It is final, as the key-up has been seen.
    const int keyDowns = receiver.count(KeyPress, keycode(XK_Escape));
    ASSERT_TRUE(pumpUntil([&] { return escapeCalls >= keyDowns; }));
    drainMainContext();
    EXPECT_EQ(escapeCalls, keyDowns);
}

TEST_F(HooklingTest, EscIsKnownByKeysymWhicheverKeyCarriesIt) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(injector_, &minKeycode, &maxKeycode);
    KeySym* map = XGetKeyboardMapping(injector_, static_cast<KeyCode>(minKeycode),
                                      maxKeycode - minKeycode + 1, &perKeycode);
    ASSERT_NE(map, nullptr);
    // The map is one flat array with perKeycode entries a key, so the row of key k starts at (k -
    // minKeycode) * perKeycode. A key is spare if its whole row is empty. 0 is no valid keycode
    // and so stands for "none found".
    KeyCode spare = 0;
    for (int k = maxKeycode; k >= minKeycode && !spare; --k)
        if (std::all_of(map + (k - minKeycode) * perKeycode, map + (k - minKeycode + 1) * perKeycode,
                        [](KeySym s) { return s == NoSymbol; }))
            spare = static_cast<KeyCode>(k);
    XFree(map);
    ASSERT_NE(spare, 0);

    Receiver receiver;  // learns of the new map at the same time as the watch
    const unsigned mapNotify = XkbMapNotifyMask;
    XkbSelectEvents(receiver.display(), XkbUseCoreKbd, mapNotify, mapNotify);
    int xkbEventBase = 0;
    // The events of the Xkb extension share one type number, the base returned here. Only map
    // changes are selected, so counting that type counts those.
    ASSERT_TRUE(XkbQueryExtension(receiver.display(), nullptr, &xkbEventBase, nullptr, nullptr, nullptr));
    const Window window = receiver.createWindow(receiver.root(), {50, 50, 200, 100});
    receiver.focus(window);
    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);

    // The key becomes an Esc after the watch started.
    KeySym escape = XK_Escape;
    XChangeKeyboardMapping(injector_, spare, 1, &escape, 1);
    XSync(injector_, False);
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(xkbEventBase) > 0; }));
    // Lets the watch take in the new map before the key is pressed.
    drainMainContext();

    XTestFakeKeyEvent(injector_, spare, True, CurrentTime);
    XTestFakeKeyEvent(injector_, spare, False, CurrentTime);
    XSync(injector_, False);
    EXPECT_TRUE(pumpUntil([] { return escapeCalls == 1; }));

    // The map is shared by the whole server, so the key is emptied again for the tests that
    // follow. The check above is an EXPECT so that this is reached even when it fails.
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(injector_, spare, 1, &none, 1);
    XSync(injector_, False);
}

TEST_F(HooklingTest, MoveWatchReportsEveryPointerEventInOrder) {
    // Done before the watch starts, so this point is not among the reports and the first move
    // below is a real change of position.
    moveTo(1, 1);
    XSync(injector_, False);
    ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);

    moveTo(10, 20);
    moveTo(300, 40);
    moveTo(50, 60);
    button(1, true);  // one click: press and release at the same point
    button(1, false);
    button(4, true);  // one wheel step
    button(4, false);
    ASSERT_TRUE(movedTo(7, 8));
    drainMainContext();
    // Button events are reported with the pointer's position too: (50, 60) stands five times, once
    // for the move and once each for the press and release of button 1 and of button 4.
    const std::vector<Point> expected = {{10, 20}, {300, 40}, {50, 60}, {50, 60},
                                         {50, 60}, {50, 60},  {50, 60}, {7, 8}};
    EXPECT_EQ(moves, expected);
}

TEST_F(HooklingTest, WatchGoesOnAfterAnEventThatEveryClientReceives) {
    ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);
    // A changed pointer map is announced to every connection, the watch's own included.
    unsigned char map[32];
    const int buttons = XGetPointerMapping(injector_, map, sizeof map);
    // Setting the map to what it already is changes no button but still sends the announcement.
    ASSERT_EQ(XSetPointerMapping(injector_, map, buttons), MappingSuccess);
    XSync(injector_, False);
    // Three different points, (20, 30) to (22, 30), so each wait needs a new report.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(movedTo(20 + i, 30));
}

// With nothing to end, EndKBHook returns 0 but EndMouseHook returns 1. After a real end both
// return something other than 0.
TEST_F(HooklingTest, StateRulesOfStartAndEnd) {
    EXPECT_EQ(EndKBHook(), 0);  // nothing installed
    EXPECT_EQ(EndMouseHook(), 1);

    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);
    EXPECT_NE(EndKBHook(), 0);
    EXPECT_EQ(EndKBHook(), 0);

    ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);
    EXPECT_NE(EndMouseHook(), 0);
    EXPECT_EQ(EndMouseHook(), 1);

    // A second keyboard Start replaces the first: one call per Esc, and one End ends it.
    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);
    ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);
    Receiver receiver;
    receiver.focus(receiver.createWindow(receiver.root(), {50, 50, 200, 100}));
    keys({{Down, XK_Escape}, {Up, XK_Escape}});
    ASSERT_TRUE(pumpUntil([] { return escapeCalls >= 1; }));
    // Once the window has the key-up, a call from a first watch still running would have its data
    // waiting, and the drain would bring it out.
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(KeyRelease, keycode(XK_Escape)) == 1; }));
    drainMainContext();
    EXPECT_EQ(escapeCalls, 1);
    EXPECT_NE(EndKBHook(), 0);
    EXPECT_EQ(EndKBHook(), 0);
}

TEST_F(HooklingTest, NullCallbacksLetEventsPassWithoutACall) {
    Receiver receiver;
    const Window window = receiver.createWindow(receiver.root(), {0, 0, 400, 300});
    receiver.focus(window);
    ASSERT_NE(StartKBHook(nullptr, nullptr), nullptr);
    // The keyboard watch stays on while the move watch starts, so both run with null callbacks
    // here.
    keys({{Down, XK_Escape}, {Up, XK_Escape}});
    ASSERT_NE(StartMoveHook(nullptr, nullptr), nullptr);
    click(100, 100);
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(ButtonRelease) == 1; }));
    drainMainContext();
    EXPECT_EQ(receiver.count(KeyPress, keycode(XK_Escape)), 1);
    EXPECT_EQ(receiver.count(ButtonPress), 1);
}

TEST_F(HooklingTest, EndingTheWatchFromItsOwnCallbackStopsItAtOnce) {
    Receiver receiver;
    receiver.createWindow(receiver.root(), {0, 0, 400, 300});
    moveTo(1, 1);
    XSync(injector_, False);
    ASSERT_NE(StartMoveHook(nullptr,
                            [](int32_t x, int32_t y) {
                                onMove(x, y);
                                EndMouseHook();
                            }),
              nullptr);
    // Five moves, (20, 20) to (60, 60). The first report ends the watch while the others may
    // already have been read, and those must be dropped, so exactly one point remains.
    for (int i = 2; i <= 6; ++i) moveTo(10 * i, 10 * i);  // read by the watch in one batch, likely
    XSync(injector_, False);
    ASSERT_TRUE(pumpUntil([] { return !moves.empty(); }));
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(MotionNotify) >= 5; }));
    drainMainContext();
    EXPECT_EQ(moves.size(), 1u);
    EXPECT_EQ(EndMouseHook(), 1);  // already ended
}

TEST_F(HooklingTest, CallbacksRunOnTheThreadThatStartedTheWatch) {
    Receiver receiver;
    receiver.focus(receiver.createWindow(receiver.root(), {50, 50, 200, 100}));
    // The callback gets no context argument and cannot capture, so it reaches only static data.
    // Statics outlive the test, hence the resets for a repeated run.
    static std::atomic<bool> started{false}, called{false};
    static std::thread::id callbackThread;
    started = false;
    called = false;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        // A context of its own, made the thread's default before the watch starts. Only this one
        // is iterated, so a callback tied to the main thread's context would not run here.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        StartKBHook(nullptr, [] {
            // Stored before the flag is set and read by the test only after join(), so it needs no
            // lock.
            callbackThread = std::this_thread::get_id();
            called = true;
        });
        started = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls without blocking and with a deadline; a callback that never comes must not keep
        // join() waiting for ever.
        while (!called && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, FALSE);
        EndKBHook();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    // Keys injected before the watch is installed would be lost to it.
    ASSERT_TRUE(testsupport::waitUntil([] { return started.load(); }));
    keys({{Down, XK_Escape}, {Up, XK_Escape}});
    worker.join();
    EXPECT_TRUE(called);
    EXPECT_EQ(callbackThread, workerId);
}

// Snapping, with and without a reparenting window manager between the root and the clicked windows.
class SnapTest : public HooklingTest, public testing::WithParamInterface<bool> {};

TEST_P(SnapTest, ClickPlacesSnapWindowOverTheInnermostWindowsClientArea) {
    Receiver receiver;
    std::unique_ptr<testsupport::WindowManager> manager;
    if (GetParam()) manager = std::make_unique<testsupport::WindowManager>(DisplayString(receiver.display()));
    const Window top = receiver.createWindow(receiver.root(), {100, 100, 300, 200});
    const Window child = receiver.createWindow(top, {40, 30, 120, 80});
    // Parked far from the other windows and not mapped, so the watch has to move, resize and show
    // it. Override-redirect keeps a window manager from placing it elsewhere.
    const Window snap = receiver.createWindow(receiver.root(), {900, 700, 10, 10}, true, false);
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.viewable(child); }));
    // Read back and not assumed, since a window manager may frame and move the top-level.
    const Rect childArea = receiver.rootArea(child), topArea = receiver.rootArea(top);
    ASSERT_NE(StartMouseHook(nullptr, snap), nullptr);

    click(childArea.x + 10, childArea.y + 10);
    ASSERT_TRUE(pumpUntil([&] { return receiver.viewable(snap) && receiver.rootArea(snap) == childArea; }))
        << receiver.rootArea(snap) << " instead of " << childArea;
    // Above the clicked window's top-level: later among the root's children.
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(receiver.display(), receiver.root(), &root, &parent, &children, &count));
    const auto position = [&](Window w) { return std::find(children, children + count, w) - children; };
    Window topLevel = top;  // the frame, under a window manager
    // Climbs from the clicked top-level to the ancestor directly below the root, as only children
    // of the root can be compared in stacking. Without a window manager the first round already
    // stops.
    while (true) {
        Window r = None, p = None, *c = nullptr;
        unsigned n = 0;
        XQueryTree(receiver.display(), topLevel, &r, &p, &c, &n);
        if (c) XFree(c);
        if (p == receiver.root()) break;
        topLevel = p;
    }
    EXPECT_GT(position(snap), position(topLevel));
    XFree(children);

    // The top-level's own area, outside the child (and outside the snapped window).
    click(topArea.x + topArea.width - 10, topArea.y + topArea.height - 10);
    // Relative to the 300 by 200 top-level, the click is at (290, 190). The child covers only 40
    // to 160 by 30 to 110, so the top-level itself is the innermost window there.
    EXPECT_TRUE(pumpUntil([&] { return receiver.rootArea(snap) == topArea; }))
        << receiver.rootArea(snap) << " instead of " << topArea;
}

INSTANTIATE_TEST_SUITE_P(WithoutAndWithWindowManager, SnapTest, testing::Values(false, true));

TEST_F(HooklingTest, StartMoveHookEndsTheSnapWatch) {
    Receiver receiver;
    receiver.createWindow(receiver.root(), {100, 100, 300, 200});
    // Mapped from the start here, so its area can be compared before and after.
    const Window snap = receiver.createWindow(receiver.root(), {900, 700, 10, 10}, true);
    const Rect before = receiver.rootArea(snap);
    ASSERT_NE(StartMouseHook(nullptr, snap), nullptr);
    ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);

    click(150, 150);
    // The click was injected before this move, so once the move is reported, the click has gone
    // through the running watch too.
    ASSERT_TRUE(movedTo(3, 3));
    ASSERT_TRUE(receiver.waitFor([&] { return receiver.count(ButtonRelease) == 1; }));
    drainMainContext();
    EXPECT_EQ(receiver.rootArea(snap), before);
}

// A display for one test that is not the test program's.
class OtherDisplay {
  public:
    // DISPLAY must be set, as a string cannot be made from a null pointer. The value is copied
    // because setenv may invalidate what getenv returned.
    explicit OtherDisplay(const std::string& name) : previous_(std::getenv("DISPLAY")) {
        setenv("DISPLAY", name.c_str(), 1);
    }
    // Only connections opened in between go to the other server; those already open stay where
    // they are.
    ~OtherDisplay() { setenv("DISPLAY", previous_.c_str(), 1); }
    OtherDisplay(const OtherDisplay&) = delete;
    OtherDisplay& operator=(const OtherDisplay&) = delete;

  private:
    std::string previous_;
};

// Xvfb started without the RECORD extension; stopped on destruction.
class XvfbWithoutRecord : public testsupport::XvfbServer {
  public:
    XvfbWithoutRecord() : XvfbServer(640, 480, 24, {"-extension", "RECORD"}) {}
};

TEST_F(HooklingTest, StartWithoutAWatchReturnsNullAndReportsNothing) {
    XvfbWithoutRecord withoutRecord;
    ASSERT_FALSE(withoutRecord.name().empty());
    // Two ways to fail: a display that cannot be opened, and a server that answers but lacks the
    // extension.
    for (const std::string& display : {std::string(":4095"), withoutRecord.name()}) {
        SCOPED_TRACE(display);
        OtherDisplay other(display);
        testing::internal::CaptureStderr();
        EXPECT_EQ(StartKBHook(nullptr, onEscape), nullptr);
        EXPECT_EQ(StartMouseHook(nullptr, 1), nullptr);
        EXPECT_EQ(StartMoveHook(nullptr, onMove), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The same results as with nothing installed, so a failed Start leaves no half-made watch
        // behind.
        EXPECT_EQ(EndKBHook(), 0);
        EXPECT_EQ(EndMouseHook(), 1);
    }
}

TEST_F(HooklingTest, EndIsSafeAfterTheServerWentAway) {
    for (const bool loopRanMeanwhile : {false, true}) {
        SCOPED_TRACE(loopRanMeanwhile ? "the loop saw the loss" : "ended before the loop ran");
        auto server = std::make_unique<testsupport::XvfbServer>();
        {
            // DISPLAY points to the other server only while the watches open their connections;
            // they keep them after it is restored.
            OtherDisplay other(server->name());
            ASSERT_NE(StartKBHook(nullptr, onEscape), nullptr);
            ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);
        }
        // Both connections now break. Xlib's default reaction to a lost server is to end the
        // process, so getting past the Ends is already part of the result.
        server.reset();
        if (loopRanMeanwhile) drainMainContext();
        // Non-zero although the server is gone: a watch counts as installed until it is ended,
        // whether or not the loop has noticed the loss.
        EXPECT_NE(EndKBHook(), 0);
        EXPECT_NE(EndMouseHook(), 0);
        drainMainContext();
    }
    // The test program's own display still works.
    ASSERT_NE(StartMoveHook(nullptr, onMove), nullptr);
    EXPECT_TRUE(movedTo(5, 5));
}

// The check runs in a child process, and its exit status is the whole verdict.
TEST(HooklingLibrary, ProgramBindsTheFiveExportsByName) {
    // The search path is named as well: under AddressSanitizer, dlopen no longer sees the caller's RUNPATH.
    testsupport::ChildProcess probe(VISTREL_TEST_BIN_DIR "/hookling_dlopen_probe", {},
                                    {"LD_LIBRARY_PATH=" VISTREL_BIN_DIR});
    EXPECT_EQ(probe.waitForExit(), 0);
}

}  // namespace
