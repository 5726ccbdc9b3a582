// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the portal clients share: a private connection to the session bus with a main context of its own,
// on which the desktop portal's calls are made and their Request answers waited for on the caller's
// thread, whatever loop the toolkit runs. Internal to platform/.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::portal {

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

std::string messageOf(GError* error);

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The session bus's address from the environment, or the runtime folder's bus; never an autolaunched
// one (that forks a helper from a threaded program). Empty when there is none.
std::string sessionBusAddress();

// A token for a request or session handle, unique in this process.
std::string nextPortalToken();

class PortalConnection {
  public:
    // Null with why when there is no session bus or it cannot be reached.
    static std::unique_ptr<PortalConnection> open(std::string& why);
    ~PortalConnection();
    PortalConnection(const PortalConnection&) = delete;
    PortalConnection& operator=(const PortalConnection&) = delete;

    GDBusConnection* bus() const { return bus_; }
    GMainContext* context() const { return context_; }

    // A method of the portal's object; null with why ("<portal> refused <method>: ...") when it failed.
    Variant call(const char* interface, const char* method, GVariant* arguments, const char* portal,
                 std::string& why, GUnixFDList** fds = nullptr);

    struct Answer {
        bool answered = false;  // false: no Response within the bound
        uint32_t code = 2;      // 0 success, 1 refused by the person, 2 failed
        Variant results;

        // Each way a Request can end short of success, in the portal client's own words.
        struct Failures {
            std::string notAnswered, refused, failed;
        };
        // The results on success (code 0); else nothing, with why taken from failures.
        Variant resultsOr(Failures failures, std::string& why);
    };
    // A method that answers through a Request object: its Response is subscribed to before the call
    // (token is the handle_token in the call's options) and waited for at most boundSeconds. Nothing,
    // with why, when the call itself failed.
    std::optional<Answer> request(const char* interface, const char* method, GVariant* arguments,
                                  const std::string& token, unsigned boundSeconds, const char* portal,
                                  std::string& why);

    // Ends a session of the portal's (org.freedesktop.portal.Session.Close), waiting briefly.
    void closeSession(const std::string& handle);

  private:
    PortalConnection() = default;
    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
};

}  // namespace platform::portal
