// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tests' portal back ends share: their objects served on the session bus under their well-known
// name, until SIGTERM or SIGINT (the desktop stopping) or the name is lost.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace portalbackend {

inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Serves every interface of interfaces at path with table (data for its calls) and takes busName, then
// runs loop until it is told to stop; the name is let go before it returns. The objects are served
// before the name is taken: the front end may call at once. False, said on stderr, when an object
// cannot be served.
inline bool serveUntilStopped(GDBusConnection* bus, const char* busName, const char* path,
                              GDBusNodeInfo* interfaces, const GDBusInterfaceVTable& table, gpointer data,
                              GMainLoop* loop) {
    GError* error = nullptr;
    for (GDBusInterfaceInfo** interface = interfaces->interfaces; *interface; ++interface) {
        if (!g_dbus_connection_register_object(bus, path, *interface, &table, data, nullptr, &error)) {
            std::fprintf(stderr, "cannot serve %s: %s\n", (*interface)->name, error->message);
            g_error_free(error);
            return false;
        }
    }
    const guint owner = g_bus_own_name_on_connection(
        bus, busName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar* name, gpointer) { say(std::string("owns ") + name); },
        [](GDBusConnection*, const gchar*, gpointer stopped) {
            say("lost the name");
            g_main_loop_quit(static_cast<GMainLoop*>(stopped));
        },
        loop, nullptr);
    const auto quit = [](gpointer stopped) {
        g_main_loop_quit(static_cast<GMainLoop*>(stopped));
        return G_SOURCE_REMOVE;
    };
    const guint term = g_unix_signal_add(SIGTERM, quit, loop);
    const guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_bus_unown_name(owner);
    return true;
}

}  // namespace portalbackend
