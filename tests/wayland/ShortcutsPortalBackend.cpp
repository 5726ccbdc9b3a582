// SPDX-License-Identifier: GPL-2.0-or-later
// A GlobalShortcuts back end for the tests' desktop, whose xdg-desktop-portal-wlr implements none: the
// portal front end finds it through a .portal file (WaylandDesktop::Options::shortcutsBackend). It binds
// every shortcut it is asked to, naming each key as it was asked for, and presses one when the test calls
// its own interface:
//   org.vistrel.test.Shortcuts.Activate(s shortcut_id) -> u   Activated for each session that bound it;
//                                                               how many
//   org.vistrel.test.Shortcuts.SetBindAnswer(u response)      BindShortcuts answers this from now on
//                                                               (0 binds, 2 fails as a desktop may)
// Each call is logged on stdout for the test's report.

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/wayland/PortalBackendService.h"

namespace {

// Serves portal sessions on the session bus. The calls on the main object go through onCall, and
// each session that CreateSession makes is exported at its own path and handled by onSessionCall.
// Both handlers get the same Backend as user data. Its session map ties the calls together:
// CreateSession adds an entry, BindShortcuts fills it, ListShortcuts and Activate read it, and
// Close removes it. A session must therefore exist before shortcuts can be bound to it.
constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.vistreltest";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kImpl = "org.freedesktop.impl.portal.GlobalShortcuts";

// GDBus checks incoming calls against these signatures before it runs a handler, so the format
// strings in onCall rely on them. A changed argument type here needs the matching change there.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.vistrel.test.Shortcuts">
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="SetBindAnswer">
      <arg type="u" name="response" direction="in"/>
    </method>
  </interface>
</node>)xml";

// Kept apart from kInterfaces because this object is exported once for each session, at the path
// the caller picks. CreateSession takes interfaces[0], so the session interface must stay first.
constexpr const char* kSessionInterface = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

struct Shortcut {
    std::string id, description, trigger;
};

struct Session {
    // The id GDBus gave for the exported session object, needed to unregister it. GDBus returns 0
    // for a failed registration, so 0 never stands for a live object.
    guint registration = 0;
    std::vector<Shortcut> shortcuts;
};

// State shared by the handlers through their user data pointer. main owns the GLib pointers and
// releases them at the end.
struct Backend {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* interfaces = nullptr;
    GDBusNodeInfo* sessionInterface = nullptr;
    // Keyed by session object path. An entry is added only after its object is registered and is
    // erased right after it is unregistered, so the map mirrors what is exported.
    std::map<std::string, Session> sessions;
    guint32 bindAnswer = 0;
    GMainLoop* loop = nullptr;
};

using portalbackend::say;

// Builds the array form in which both BindShortcuts and ListShortcuts report shortcuts. The type
// is given up front, so an empty vector still yields a valid empty array. The result is a floating
// reference, which the caller's builder takes over.
GVariant* shortcutList(const std::vector<Shortcut>& shortcuts) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Shortcut& s : shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string(s.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "trigger_description",
                              g_variant_new_string(s.trigger.c_str()));
        // Adding to the list also ends the properties builder, so it needs no separate end or
        // clear.
        g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

// Makes the (response, results) pair that the three portal methods return. Without results it
// sends an empty dictionary, since the declared reply has two values even on failure. The element
// type is spelled out because an empty array has no child to infer it from.
GVariant* answer(guint32 response, GVariant* results = nullptr) {
    if (!results) results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    return g_variant_new("(u@a{sv})", response, results);
}

// A path with no entry is ignored.
void closeSession(Backend& backend, const std::string& path) {
    const auto found = backend.sessions.find(path);
    if (found == backend.sessions.end()) return;
    // The registration id lives in the map entry, so it has to be read before the erase.
    g_dbus_connection_unregister_object(backend.bus, found->second.registration);
    backend.sessions.erase(found);
    say("closed " + path);
}

void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto& backend = *static_cast<Backend*>(data);
    // Copied because the reply below gives up the handler's hold on the invocation, and the path
    // is still needed after that.
    const std::string session = path;
    if (std::string(method) == "Close") {
        // Close declares no return values, hence the null. The reply is sent while the session
        // object is still exported.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        closeSession(backend, session);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
}

GVariant* onSessionProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer) {
    // The session interface declares a single property, so the name need not be checked.
    return g_variant_new_uint32(1);
}

// Chooses by method name alone, which works because the two interfaces share no method name. Each
// path through here must reply to the invocation exactly once, or the caller waits until its
// timeout.
void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methodName,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& backend = *static_cast<Backend*>(data);
    const std::string method = methodName;
    if (method == "CreateSession") {
        const gchar* path = nullptr;
        // Child 1 is the session handle; child 0, the request handle, is not used. The & borrows
        // the string from parameters, so it must not be freed.
        g_variant_get_child(parameters, 1, "&o", &path);
        static const GDBusInterfaceVTable sessionTable = {onSessionCall, onSessionProperty, nullptr, {}};
        GError* error = nullptr;
        const guint registration =
            g_dbus_connection_register_object(backend.bus, path, backend.sessionInterface->interfaces[0],
                                              &sessionTable, &backend, nullptr, &error);
        // Registration fails, for example, when the path already has a session object. The map is
        // left as it was, so the earlier session keeps its shortcuts.
        if (!registration) {
            say(std::string("no session at ") + path + ": " + error->message);
            g_error_free(error);
            g_dbus_method_invocation_return_value(invocation, answer(2));
            return;
        }
        // The new entry starts with no shortcuts: until a bind, ListShortcuts answers 0 with an
        // empty list and Activate passes the session over.
        backend.sessions[path].registration = registration;
        say(std::string("session ") + path);
        g_dbus_method_invocation_return_value(invocation, answer(0));
        return;
    }
    if (method == "BindShortcuts") {
        const gchar* path = nullptr;
        GVariant* asked = nullptr;
        // The @ hands out a new reference to the shortcut array, which both ways out of this
        // branch must release. The path is only borrowed, and null skips a value.
        g_variant_get(parameters, "(&o&o@a(sa{sv})&s@a{sv})", nullptr, &path, &asked, nullptr, nullptr);
        const auto session = backend.sessions.find(path);
        // A set answer wins over a missing session: with bindAnswer 1 the reply is 1 either way,
        // while with bindAnswer 0 an unknown session gets 2. A refusal leaves earlier shortcuts in
        // place.
        if (backend.bindAnswer != 0 || session == backend.sessions.end()) {
            say(std::string("refused to bind for ") + path);
            g_variant_unref(asked);
            g_dbus_method_invocation_return_value(invocation,
                                                  answer(backend.bindAnswer ? backend.bindAnswer : 2));
            return;
        }
        std::vector<Shortcut> shortcuts;
        for (gsize i = 0; i < g_variant_n_children(asked); ++i) {
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            g_variant_get_child(asked, i, "(&s@a{sv})", &id, &properties);
            Shortcut s{id, "", ""};
            const gchar* text = nullptr;
            // The lookup fails when the key is absent or holds another type, and the field then
            // stays empty.
            if (g_variant_lookup(properties, "description", "&s", &text)) s.description = text;
            // The wish comes back as the result: a preferred_trigger of "CTRL+a" is reported as a
            // trigger_description of "CTRL+a".
            if (g_variant_lookup(properties, "preferred_trigger", "&s", &text)) s.trigger = text;
            g_variant_unref(properties);
            say(std::string("bound ") + id + " (" + s.trigger + ") for " + path);
            shortcuts.push_back(s);
        }
        g_variant_unref(asked);
        // Replaces the earlier list, so a second bind drops any shortcut it does not name again.
        session->second.shortcuts = shortcuts;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcutList(shortcuts));
        g_dbus_method_invocation_return_value(invocation, answer(0, g_variant_builder_end(&results)));
        return;
    }
    if (method == "ListShortcuts") {
        const gchar* path = nullptr;
        g_variant_get_child(parameters, 1, "&o", &path);
        const auto session = backend.sessions.find(path);
        if (session == backend.sessions.end()) {
            g_dbus_method_invocation_return_value(invocation, answer(2));
            return;
        }
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcutList(session->second.shortcuts));
        g_dbus_method_invocation_return_value(invocation, answer(0, g_variant_builder_end(&results)));
        return;
    }
    if (method == "Activate") {
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&s)", &id);
        guint32 sessions = 0;
        for (const auto& [path, session] : backend.sessions) {
            bool bound = false;
            // Reduced to one flag so that an id listed twice in a session still gives one signal.
            // If one session holds the id twice and another once, two signals go out and the reply
            // is 2.
            for (const Shortcut& s : session.shortcuts) bound = bound || s.id == id;
            if (!bound) continue;
            // Microseconds to whole milliseconds: 5250999 becomes 5250. The variable must stay 64
            // bits wide, as the t in the variadic call below reads that width.
            const guint64 timestamp = static_cast<guint64>(g_get_monotonic_time() / 1000);
            // Sent from the portal's own path, with the session named in the first argument. The
            // null destination broadcasts it. The signals are queued before the reply to the test.
            g_dbus_connection_emit_signal(
                backend.bus, nullptr, kPath, kImpl, "Activated",
                g_variant_new("(ost@a{sv})", path.c_str(), id, timestamp,
                              g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                nullptr);
            ++sessions;
        }
        say(std::string("activated ") + id + " in " + std::to_string(sessions) + " session(s)");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", sessions));
        return;
    }
    if (method == "SetBindAnswer") {
        // Written straight into the shared state, so the field must stay a 32-bit unsigned integer
        // to match the u.
        g_variant_get(parameters, "(u)", &backend.bindAnswer);
        say("BindShortcuts answers " + std::to_string(backend.bindAnswer));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // GDBus itself rejects methods missing from the XML, so this answers for one declared there
    // without a branch above.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               methodName);
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                     gpointer) {
    // Of the two interfaces on this object only the portal one declares a property, so one
    // constant serves.
    return g_variant_new_uint32(1);
}

}  // namespace

// The Backend lives on this stack frame and its address is the user data of the registrations, so
// it must outlast them. The exit status is 1 when there is no session bus or serving fails.
int main() {
    Backend backend;
    backend.loop = g_main_loop_new(nullptr, FALSE);
    backend.interfaces = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    backend.sessionInterface = g_dbus_node_info_new_for_xml(kSessionInterface, nullptr);
    GError* error = nullptr;
    backend.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!backend.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable table = {onCall, onProperty, nullptr, {}};
    if (!portalbackend::serveUntilStopped(backend.bus, kBusName, kPath, backend.interfaces, table, &backend,
                                          backend.loop))
        return 1;
    while (!backend.sessions.empty()) closeSession(backend, backend.sessions.begin()->first);
    // Released only after the sessions are closed, because closeSession unregisters their objects
    // through this connection.
    g_object_unref(backend.bus);
    g_dbus_node_info_unref(backend.sessionInterface);
    g_dbus_node_info_unref(backend.interfaces);
    g_main_loop_unref(backend.loop);
    return 0;
}
