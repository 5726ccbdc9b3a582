// SPDX-License-Identifier: GPL-2.0-or-later
// platform::bindStopShortcut over the desktop's GlobalShortcuts portal, through GDBus on a private
// connection: the requests are made and their answers waited for on a main context of its own, as the
// ScreenCast session's are, while Activated is delivered on the caller's context, which the toolkit's loop
// runs. The session lasts as long as the binding and is closed with it.

#include <gio/gio.h>

#include <utility>

#include "platform/StopShortcut.h"
#include "platform/portal/PortalBus.h"

namespace platform {

namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kThisPortal = "The desktop's shortcut portal";
constexpr const char* kShortcutId = "stop-recording";
// The desktop may ask the person in a dialog whether to bind the key.
constexpr unsigned kAnswerBoundSeconds = 300;

using portal::kPortalPath;
using portal::PortalConnection;
using portal::Variant;

class PortalStopShortcut final : public StopShortcut {
  public:
    static std::unique_ptr<StopShortcut> bind(std::function<void()> activated, std::string& why);
    ~PortalStopShortcut() override;
    PortalStopShortcut(const PortalStopShortcut&) = delete;
    PortalStopShortcut& operator=(const PortalStopShortcut&) = delete;

    const std::string& key() const override { return key_; }

  private:
    PortalStopShortcut() = default;
    // A method answered through a Request object; the results when the answer is success (0). options
    // must hold handle_token = token.
    Variant request(const char* method, const std::string& token, GVariant* arguments, std::string& why);
    static void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer self);

    std::unique_ptr<PortalConnection> portal_;
    std::string session_;
    guint activatedSubscription_ = 0;
    std::function<void()> activated_;
    std::string key_ = "Esc";
};

Variant PortalStopShortcut::request(const char* method, const std::string& token, GVariant* arguments,
                                    std::string& why) {
    std::optional<PortalConnection::Answer> answer =
        portal_->request(kGlobalShortcuts, method, arguments, token, kAnswerBoundSeconds, kThisPortal, why);
    if (!answer) return nullptr;
    return answer->resultsOr(
        {std::string("The desktop's shortcut portal did not answer ") + method + ".",
         "Binding the key was refused at the desktop.",
         std::string("The desktop's shortcut portal could not ") +
             (std::string(method) == "CreateSession" ? "make its session." : "bind the key.")},
        why);
}

void PortalStopShortcut::onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalStopShortcut*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session);
    g_variant_get_child(parameters, 1, "&s", &id);
    if (self->session_ == session && std::string(kShortcutId) == id && self->activated_) self->activated_();
}

std::unique_ptr<StopShortcut> PortalStopShortcut::bind(std::function<void()> activated, std::string& why) {
    std::unique_ptr<PortalStopShortcut> shortcut(new PortalStopShortcut);
    shortcut->activated_ = std::move(activated);
    shortcut->portal_ = PortalConnection::open(why);
    if (!shortcut->portal_) return nullptr;

    // The front end carries the interface only where a back end of the desktop implements it.
    Variant version =
        shortcut->portal_->call("org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kGlobalShortcuts, "version"), kThisPortal, why);
    if (!version) {
        why = "This desktop offers no shortcut portal to bind Esc through.";
        return nullptr;
    }

    const std::string requestToken = portal::nextPortalToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(requestToken.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(portal::nextPortalToken().c_str()));
    Variant made = shortcut->request("CreateSession", requestToken, g_variant_new("(a{sv})", &options), why);
    if (!made) return nullptr;
    // A string by the documentation; some front ends send an object path.
    GVariant* handle = g_variant_lookup_value(made.get(), "session_handle", nullptr);
    Variant ownedHandle(handle);
    if (!handle || !(g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
        why = "The desktop's shortcut portal made no session.";
        return nullptr;
    }
    shortcut->session_ = g_variant_get_string(handle, nullptr);
    if (!g_variant_is_object_path(shortcut->session_.c_str())) {
        why = "The desktop's shortcut portal made no session.";
        shortcut->session_.clear();
        return nullptr;
    }

    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string("Stop the recording"));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string("Escape"));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &details);
    const std::string bindToken = portal::nextPortalToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(bindToken.c_str()));
    Variant bound = shortcut->request(
        "BindShortcuts", bindToken,
        g_variant_new("(oa(sa{sv})sa{sv})", shortcut->session_.c_str(), &shortcuts, "", &options), why);
    if (!bound) return nullptr;
    // The shortcuts the desktop bound, each with the key as it names it.
    GVariant* list = g_variant_lookup_value(bound.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    Variant ownedList(list);
    bool ours = false;
    for (gsize i = 0; list && i < g_variant_n_children(list) && !ours; ++i) {
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        g_variant_get_child(list, i, "(&s@a{sv})", &id, &properties);
        Variant ownedProperties(properties);
        if (std::string(kShortcutId) != id) continue;
        ours = true;
        const gchar* trigger = nullptr;
        if (g_variant_lookup(properties, "trigger_description", "&s", &trigger) && trigger && *trigger)
            shortcut->key_ = trigger;
    }
    if (!ours) {
        why = "The desktop's shortcut portal bound no key to stop the recording.";
        return nullptr;
    }

    // On the caller's context: the toolkit's loop delivers the press where the recording is driven.
    shortcut->activatedSubscription_ = g_dbus_connection_signal_subscribe(
        shortcut->portal_->bus(), nullptr, kGlobalShortcuts, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalStopShortcut::onActivated, shortcut.get(), nullptr);
    return shortcut;
}

PortalStopShortcut::~PortalStopShortcut() {
    if (!portal_) return;
    // Unsubscribed on the thread that dispatches it: no press is delivered after this.
    if (activatedSubscription_) g_dbus_connection_signal_unsubscribe(portal_->bus(), activatedSubscription_);
    portal_->closeSession(session_);
}

}  // namespace

std::unique_ptr<StopShortcut> bindStopShortcut(std::function<void()> activated, std::string& why) {
    return PortalStopShortcut::bind(std::move(activated), why);
}

}  // namespace platform
