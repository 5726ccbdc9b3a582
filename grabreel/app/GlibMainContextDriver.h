// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Runs the calling thread's GLib main context from Qt's own event loop. Qt on Linux usually runs on
// GLib's loop, which dispatches that context anyway; with QT_NO_GLIB=1, or a Qt built without GLib,
// nothing would, and the input watch (which delivers Esc and the pointer from a GLib source there)
// would go silent. Where Qt's loop is GLib's, the driver does nothing.
//
// At each pass of Qt's loop the context is prepared and queried; its descriptors are watched through
// one epoll descriptor and its timeout through a timer, and when either fires the context is checked
// and dispatched. Nothing polls while the context has nothing to do.

#include <memory>

class GlibMainContextDriver {
  public:
    // Needs the Qt application to exist; works on the thread that makes it.
    GlibMainContextDriver();
    ~GlibMainContextDriver();
    GlibMainContextDriver(const GlibMainContextDriver&) = delete;
    GlibMainContextDriver& operator=(const GlibMainContextDriver&) = delete;

    // Whether this driver runs the context (false on Qt's GLib loop, or when another owns the context).
    bool driving() const { return state_ != nullptr; }

  private:
    struct State;
    std::unique_ptr<State> state_;
};
