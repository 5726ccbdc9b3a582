// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An observation of the display's core input events through the RECORD extension, delivered on the
// GLib main context of the thread that opened it.
//
// Two connections of its own: the control connection creates the recording and serves the handler's
// queries; over the data connection the server streams every recorded event. The server hands the
// events to the recording before it delivers them, and delivers them unchanged: nothing is grabbed.

#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <glib.h>

#include <array>
#include <cstdint>

namespace hookling {

// One core device event as the server processed it.
struct InputEvent {
    int type = 0;         // KeyPress, ButtonPress, ButtonRelease or MotionNotify
    unsigned detail = 0;  // keycode or button
    int rootX = 0;        // on the default screen's root window
    int rootY = 0;
    unsigned state = 0;  // modifiers and buttons held before the event
};

class RecordWatch {
  public:
    using Handler = void (*)(RecordWatch& watch, const InputEvent& event);

    // Records core device events of the types firstType to lastType (KeyPress to MotionNotify) and
    // hands each to handler. Null when there is no X server or no RECORD extension.
    static RecordWatch* open(int firstType, int lastType, Handler handler);

    // Stops the recording and frees the watch; no event reaches the handler afterwards. Safe from
    // within the handler (the watch is freed when the handler's batch is done) and after the
    // connection to the server was lost. Null is ignored.
    static void end(RecordWatch* watch);

    // The control connection, for the handler's own requests; null once the connection is lost.
    Display* display() const { return lost_ ? nullptr : control_; }

    // The keysym at the first level of a key in the current keyboard map (followed as it changes).
    KeySym baseKeysym(unsigned keycode) const {
        return keycode < baseKeysyms_.size() ? baseKeysyms_[keycode] : NoSymbol;
    }

    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

  private:
    RecordWatch(Display* control, Display* data, Handler handler);
    ~RecordWatch();

    bool start(int firstType, int lastType);
    bool waitForRecording(bool on);
    void processReplies();
    bool dispatch(GIOCondition dataCondition, GIOCondition controlCondition);
    bool controlEventsQueued() const;
    void readControlEvents();
    void loadKeyboardMap();

    static gboolean prepareSource(GSource* source, gint* timeout);
    static gboolean dispatchSource(GSource* source, GSourceFunc, gpointer);
    static void recorded(XPointer closure, XRecordInterceptData* data);
    static void connectionLost(Display*, void* closure);
    static int ioError(Display* display);
    void link();
    void unlink();

    Display* control_;
    Display* data_;
    Handler handler_;
    XRecordContext context_ = 0;
    int xkbEventBase_ = -1;
    GSource* source_ = nullptr;
    void* dataTag_ = nullptr;
    void* controlTag_ = nullptr;
    bool recording_ = false;
    bool dispatching_ = false;
    bool ended_ = false;
    bool lost_ = false;
    std::array<KeySym, 256> baseKeysyms_{};

    // Xlib's handler for a lost connection is process-wide and ends the process by default. While
    // watches exist, one of the library's stands in front of it: the watches' own connections just
    // stop, every other connection goes on to the handler that was there before.
    static RecordWatch* firstWatch_;
    static XIOErrorHandler previousIOErrorHandler_;
    RecordWatch* nextWatch_ = nullptr;
};

// While alive, protocol errors on the display are ignored instead of ending the process; failed
// requests show in their own results. Xlib's error handler is process-wide, so it is only swapped
// for the span of a synchronous piece of work.
class IgnoreXErrors {
  public:
    explicit IgnoreXErrors(Display* display);
    ~IgnoreXErrors();
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

  private:
    Display* display_;
    XErrorHandler previous_;
};

}  // namespace hookling
