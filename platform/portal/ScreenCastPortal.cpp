// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/ScreenCastPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/portal/PortalBus.h"

namespace platform::portal {

namespace {

// Takes a screen or window share through the portal's fixed sequence: read what is offered,
// CreateSession, SelectSources, Start, then OpenPipeWireRemote. The handle from CreateSession goes
// into each later step, and Start's answer yields the stream's node. A failure at any step returns
// null with a sentence in why, and the destructor releases what was made so far. The same
// connection also listens for the portal's Closed signal, which closed() picks up later by running
// the connection's context.
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kThisPortal = "The ScreenCast portal";
// Each request's answer; Start's waits for the person at the desktop's dialog.
constexpr unsigned kAnswerBoundSeconds = 30;
constexpr unsigned kDialogBoundSeconds = 300;

template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};

}  // namespace

// The portal's connection, and whether the portal has closed the session (its Closed signal is delivered
// on the connection's context).
struct ScreenCastSession::Connection {
    std::unique_ptr<PortalConnection> portal;
    guint closedSubscription = 0;
    bool sessionClosed = false;
    const char* shared = "the screen";  // what the refusals name

    // This body runs before the members are destroyed, so the bus is still there to unsubscribe
    // from. The subscription holds a bare pointer to this object and must not outlive it.
    ~Connection() {
        if (portal && closedSubscription)
            g_dbus_connection_signal_unsubscribe(portal->bus(), closedSubscription);
    }

    static std::unique_ptr<Connection> open(std::string& why) {
        auto connection = std::make_unique<Connection>();
        connection->portal = PortalConnection::open(why);
        if (!connection->portal) return nullptr;
        return connection;
    }

    Variant call(const char* interface, const char* method, GVariant* arguments, std::string& why,
                 GUnixFDList** fds = nullptr) {
        return portal->call(interface, method, arguments, kThisPortal, why, fds);
    }

    // Calls a method that answers through a Request object; the results when the answer is success (0).
    // The options' handle_token is added here.
    Variant request(const char* method, GVariant* (*arguments)(const void*, GVariant* options),
                    const void* argument, GVariantBuilder* options, unsigned boundSeconds, std::string& why) {
        // The same token goes into the options and to portal->request. Ending the builder consumes
        // the options, so a caller that reuses its builder has to initialise it again first.
        const std::string token = nextPortalToken();
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        std::optional<PortalConnection::Answer> answer =
            portal->request(kScreenCast, method, arguments(argument, g_variant_builder_end(options)), token,
                            boundSeconds, kThisPortal, why);
        if (!answer) return nullptr;
        return answer->resultsOr(
            {std::string("The ScreenCast portal did not answer ") + method + ".",
             std::string("Sharing ") + shared + " was refused in the desktop's dialog.",
             std::string("The ScreenCast portal could not ") +
                 (std::string(method) == "Start" ? std::string("start sharing ") + shared + "."
                                                 : std::string("make its session."))},
            why);
    }
};

// Uses a connection of its own that ends on return. Values are written as they are read, so a
// failure on a later property leaves the earlier ones filled in: use offer only after true.
bool readScreenCastOffer(ScreenCastOffer& offer, std::string& why) {
    std::unique_ptr<ScreenCastSession::Connection> connection = ScreenCastSession::Connection::open(why);
    if (!connection) return false;
    const std::pair<const char*, uint32_t*> properties[] = {{"AvailableSourceTypes", &offer.sourceTypes},
                                                            {"AvailableCursorModes", &offer.cursorModes},
                                                            {"version", &offer.version}};
    for (const auto& [name, value] : properties) {
        Variant reply = connection->call("org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", kScreenCast, name), why);
        if (!reply) {
            why = "The desktop offers no ScreenCast portal: " + why;
            return false;
        }
        GVariant* inner = nullptr;
        // Get wraps the value in a variant; the "v" format gives a new reference, which owned
        // releases.
        g_variant_get(reply.get(), "(v)", &inner);
        Variant owned(inner);
        if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
            why = "The ScreenCast portal answered in a form this program does not know.";
            return false;
        }
        *value = g_variant_get_uint32(inner);
    }
    return true;
}

std::unique_ptr<ScreenCastSession> ScreenCastSession::start(const Request& wanted, std::string& why) {
    ScreenCastOffer offer;
    if (!readScreenCastOffer(offer, why)) return nullptr;
    // A bit test: an offer of 1 (monitor alone) & kWindow (2) is 0 and refused, while an offer of
    // 3 passes.
    if (!(offer.sourceTypes & wanted.sourceType)) {
        why = wanted.sourceType == kWindow ? "This desktop does not offer windows to record."
                                           : "This desktop does not offer its screen to record.";
        return nullptr;
    }
    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession);
    session->connection_ = Connection::open(why);
    if (!session->connection_) return nullptr;
    Connection& c = *session->connection_;
    if (wanted.sourceType == kWindow) c.shared = "a window";

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(nextPortalToken().c_str()));
    Variant made = c.request(
        "CreateSession", [](const void*, GVariant* o) { return g_variant_new("(@a{sv})", o); }, nullptr,
        &options, kAnswerBoundSeconds, why);
    if (!made) return nullptr;
    const gchar* handle = nullptr;
    // "&s" lends a pointer into made instead of a copy, so the handle is copied into the session
    // below.
    if (!g_variant_lookup(made.get(), "session_handle", "&s", &handle) || !handle) {
        why = "The ScreenCast portal made no session.";
        return nullptr;
    }
    session->handle_ = handle;

    // The portal closes the session when sharing stops from the desktop.
    g_main_context_push_thread_default(c.portal->context());
    // GDBus delivers a signal on the context that was the thread's default when subscribing.
    // Without the push above, Closed would go to another context, and closed(), which runs only
    // this one, would miss it.
    c.closedSubscription = g_dbus_connection_signal_subscribe(
        c.portal->bus(), nullptr, "org.freedesktop.portal.Session", "Closed", session->handle_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { static_cast<Connection*>(data)->sessionClosed = true; },
        &c, nullptr);
    g_main_context_pop_thread_default(c.portal->context());

    // A cursor mode the desktop lacks falls back to hidden: wanted 4 against an offer of 3 gives
    // 1. If hidden is not offered either, the option is left out below.
    const uint32_t cursorMode = (offer.cursorModes & wanted.cursorMode) ? wanted.cursorMode : kHidden;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(wanted.sourceType));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (offer.cursorModes & cursorMode)
        g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursorMode));
    if (offer.version >= 4 && wanted.remember) {
        // Kept until revoked: the next recording starts from the same choice without the dialog.
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
        if (!wanted.restoreToken.empty())
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(wanted.restoreToken.c_str()));
    }
    // Captures nothing, so it converts to the plain function pointer request() takes; the handle
    // travels through the void pointer instead.
    const auto withSession = [](const void* path, GVariant* o) {
        return g_variant_new("(o@a{sv})", static_cast<const std::string*>(path)->c_str(), o);
    };
    if (!c.request("SelectSources", withSession, &session->handle_, &options, kAnswerBoundSeconds, why))
        return nullptr;

    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    Variant started = c.request(
        "Start",
        [](const void* path, GVariant* o) {
            return g_variant_new("(os@a{sv})", static_cast<const std::string*>(path)->c_str(), "", o);
        },
        &session->handle_, &options, kDialogBoundSeconds, why);
    if (!started) return nullptr;
    // The lookup gives null when the key is missing or has another type, otherwise a reference
    // that ownedStreams releases. The null test must stay ahead of the child count.
    GVariant* streams = g_variant_lookup_value(started.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"));
    Variant ownedStreams(streams);
    if (!streams || g_variant_n_children(streams) == 0) {
        why = "The desktop shared nothing to record.";
        return nullptr;
    }
    GVariant* properties = nullptr;
    // One source was asked for, so the first stream is taken; its node number is kept and its
    // properties are released unused.
    g_variant_get_child(streams, 0, "(u@a{sv})", &session->node_, &properties);
    if (properties) g_variant_unref(properties);
    const gchar* token = nullptr;
    if (g_variant_lookup(started.get(), "restore_token", "&s", &token) && token)
        session->restoreToken_ = token;

    GUnixFDList* fds = nullptr;
    Variant remote = c.call(kScreenCast, "OpenPipeWireRemote",
                            g_variant_new("(o@a{sv})", session->handle_.c_str(),
                                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                            why, &fds);
    // Takes the list over before remote is tested, so the early return frees it too.
    std::unique_ptr<GUnixFDList, Unref<GUnixFDList>> ownedFds(fds);
    if (!remote) return nullptr;
    gint32 index = -1;
    g_variant_get(remote.get(), "(h)", &index);
    GError* error = nullptr;
    // The reply's "h" is an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // returns a duplicate, so remote_ stays open when the list is freed.
    session->remote_ = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (session->remote_ < 0) {
        Error owned(error);
        why = "The ScreenCast portal gave no PipeWire connection.";
        return nullptr;
    }
    return session;
}

// A descriptor that was not taken is closed here. The portal is asked to close the session only if
// Closed has not been seen.
ScreenCastSession::~ScreenCastSession() {
    if (remote_ >= 0) close(remote_);
    if (connection_ && !connection_->sessionClosed) connection_->portal->closeSession(handle_);
}

// From here the caller must close the descriptor; the -1 keeps the destructor from closing it too.
int ScreenCastSession::takeRemote() {
    const int fd = remote_;
    remote_ = -1;
    return fd;
}

// Runs what is pending on the context without blocking, which is where the Closed callback sets
// sessionClosed; a caller has to poll this to learn of it. A lost bus connection counts as closed
// too.
bool ScreenCastSession::closed() {
    if (!connection_) return true;
    while (g_main_context_iteration(connection_->portal->context(), FALSE)) {
    }
    return connection_->sessionClosed || g_dbus_connection_is_closed(connection_->portal->bus());
}

}  // namespace platform::portal
