#pragma once

#include <string>

#include "tests/support/PrivateMessageBus.hpp"

namespace zolvat::testing {

// The desktop portal's global shortcuts on a private session bus, as a bare dbusmock object: it
// answers CreateSession and BindShortcuts with a request each, whose Response the test gives, and
// emits the person's presses.
class GlobalShortcutsPortal {
public:
    static constexpr const char* kCreateRequest = "/org/freedesktop/portal/desktop/request/1_1/zolvat_session";
    static constexpr const char* kBindRequest = "/org/freedesktop/portal/desktop/request/1_1/zolvat_bind";
    static constexpr const char* kSession = "/org/freedesktop/portal/desktop/session/1_1/zolvat";
    static constexpr const char* kNoCalls = "(@a(tav) [],)\n";

    explicit GlobalShortcutsPortal(const PrivateMessageBus& sessionBus);

    // The calls of `method` ("CreateSession") the portal received, as dbusmock lists them.
    std::string calls(const char* method) const;
    void clearCalls();
    // The Response of `request`: 0 granted, else refused; `results` in GVariant text ("{}").
    void respond(const char* request, int code, const std::string& results);
    // The session asked for granted, as kSession.
    void grantSession();
    // A press of the shortcut `identifier` bound in `session`.
    void press(const std::string& session, const std::string& identifier);

private:
    DBusMockService portal_;
};

}  // namespace zolvat::testing
