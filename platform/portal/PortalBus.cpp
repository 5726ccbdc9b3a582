// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/PortalBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace platform::portal {

namespace {

// Bounds only the method call itself. The wait for the person's answer to a dialog has its own
// limit, request's boundSeconds.
constexpr int kCallTimeoutMs = 30000;
constexpr int kCloseTimeoutMs = 2000;

}  // namespace

// Only reads the error, so the caller still has to free it. A null error or one without a message
// gives the fallback words.
std::string messageOf(GError* error) {
    return error && error->message ? error->message : "unknown error";
}

std::string sessionBusAddress() {
    // A variable that is set but empty counts as unset, here and for the runtime folder.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string bus = std::string(runtime) + "/bus";
        struct stat info {};
        // Only an existing socket counts: XDG_RUNTIME_DIR=/run/user/1000 gives
        // unix:path=/run/user/1000/bus, while a plain file of that name gives the empty result.
        if (stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + bus;
    }
    return {};
}

std::string nextPortalToken() {
    static std::atomic<unsigned> counter{0};
    // In process 4242 the first two tokens are grabreel4242_0 and grabreel4242_1. Letters, digits
    // and underscores only, because request makes the token an element of an object path.
    return "grabreel" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::unique_ptr<PortalConnection> PortalConnection::open(std::string& why) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        why = "There is no session bus (DBUS_SESSION_BUS_ADDRESS is not set).";
        return nullptr;
    }
    std::unique_ptr<PortalConnection> connection(new PortalConnection);
    connection->context_ = g_main_context_new();
    // GLib reports a connection's closing on the context that was the thread's default when it was
    // made. With this one pushed, a lost bus wakes the blocking loop in request.
    g_main_context_push_thread_default(connection->context_);
    GError* error = nullptr;
    connection->bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_main_context_pop_thread_default(connection->context_);
    if (!connection->bus_) {
        // Takes the error over so that it is freed on return, after messageOf has read it. The
        // half-built connection is then destroyed with a null bus_, which the destructor allows
        // for.
        Error owned(error);
        why = "The session bus could not be reached: " + messageOf(error) + ".";
        return nullptr;
    }
    // With this on, GLib would end the whole program when the bus goes away. Here the loss shows
    // as a closed connection, which request and closeSession test for.
    g_dbus_connection_set_exit_on_close(connection->bus_, FALSE);
    return connection;
}

PortalConnection::~PortalConnection() {
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (context_) {
        // Let the unsubscriptions' clean-ups run before the context goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
}

Variant PortalConnection::call(const char* interface, const char* method, GVariant* arguments,
                               const char* portal, std::string& why, GUnixFDList** fds) {
    GError* error = nullptr;
    // A floating arguments variant is consumed by this call, even when it fails. No reply type is
    // given, so the caller must check the reply's shape. why is written only on failure.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortalName, kPortalPath, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, fds, nullptr, &error);
    if (!reply) {
        Error owned(error);
        why = std::string(portal) + " refused " + method + ": " + messageOf(error) + ".";
    }
    return Variant(reply);
}

// Moves the results out, so they can be taken once. Code 1 picks the refused text, and any other
// code but 0 picks the failed one.
Variant PortalConnection::Answer::resultsOr(Failures failures, std::string& why) {
    if (answered && code == 0) return std::move(results);
    why = std::move(!answered ? failures.notAnswered : code == 1 ? failures.refused : failures.failed);
    return nullptr;
}

std::optional<PortalConnection::Answer> PortalConnection::request(const char* interface, const char* method,
                                                                  GVariant* arguments,
                                                                  const std::string& token,
                                                                  unsigned boundSeconds, const char* portal,
                                                                  std::string& why) {
    // The portal builds the Request's path from the caller's bus name: ":1.42" becomes "1_42", so
    // token grabreel4242_0 gives /org/freedesktop/portal/desktop/request/1_42/grabreel4242_0.
    std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without the ':'
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    Answer answer;
    // Signals are delivered on the context that is the thread's default at subscription, so the
    // callback runs inside the loop below and not in the toolkit's.
    g_main_context_push_thread_default(context_);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto* a = static_cast<Answer*>(data);
            // The first well-formed Response wins; repeats and other shapes are dropped.
            if (a->answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
            GVariant* results = nullptr;
            // The @ hands out a new reference to the dictionary, which the answer then owns.
            g_variant_get(parameters, "(u@a{sv})", &a->code, &results);
            a->results.reset(results);
            a->answered = true;
        },
        &answer, nullptr);
    g_main_context_pop_thread_default(context_);

    // A Response that arrives while this call blocks stays queued on context_ until the loop below
    // runs.
    Variant reply = call(interface, method, arguments, portal, why);
    if (reply) {
        bool timedOut = false;
        GSource* timeout = g_timeout_source_new_seconds(boundSeconds);
        g_source_set_callback(
            timeout,
            [](gpointer data) {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &timedOut, nullptr);
        // Attached to context_ by hand, since g_timeout_add_seconds would use the default context,
        // which this loop does not run.
        g_source_attach(timeout, context_);
        // Each turn sleeps until something is dispatched, then tests all three ways out. A timeout
        // or a closed bus leaves answered false, which resultsOr reports as notAnswered.
        while (!answer.answered && !timedOut && !g_dbus_connection_is_closed(bus_))
            g_main_context_iteration(context_, TRUE);
        // The source points at the local timedOut, so it must go before that does.
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    // Also done when the call failed, because the callback holds the address of the local answer.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (!reply) return std::nullopt;
    return answer;
}

// Best effort: an empty handle or a closed bus is passed over, and a failed Close is not reported.
void PortalConnection::closeSession(const std::string& handle) {
    if (handle.empty() || g_dbus_connection_is_closed(bus_)) return;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, handle.c_str(),
                                                  "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCloseTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace platform::portal
