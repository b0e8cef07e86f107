/*
 * Plays the desktop portal's side of the request and response exchange through dbusmock.
 * CreateSession and BindShortcuts return fixed request paths at once and grant nothing by
 * themselves; the outcome arrives when the test calls respond() or grantSession(). After that,
 * press() emits the signal of a bound shortcut being used.
 */
#include "tests/support/GlobalShortcutsPortal.hpp"

namespace zolvat::testing {

GlobalShortcutsPortal::GlobalShortcutsPortal(const PrivateMessageBus& sessionBus)
    : portal_(sessionBus, DBusMockService::bareObject("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                      "org.freedesktop.portal.GlobalShortcuts", false)) {
    portal_.mock("AddMethod", {"org.freedesktop.portal.GlobalShortcuts", "CreateSession", "a{sv}", "o",
                               std::string("ret = dbus.ObjectPath('") + kCreateRequest + "')"});
    portal_.mock("AddMethod", {"org.freedesktop.portal.GlobalShortcuts", "BindShortcuts", "oa(sa{sv})sa{sv}", "o",
                               std::string("ret = dbus.ObjectPath('") + kBindRequest + "')"});
    // respond() emits its signal from the request's own path, so an object has to exist at both
    // paths.
    for (const char* request : {kCreateRequest, kBindRequest}) {
        portal_.mock("AddObject", {request, "org.freedesktop.portal.Request", "@a{sv} {}", "@a(ssss) []"});
    }
}

std::string GlobalShortcutsPortal::calls(const char* method) const { return portal_.mock("GetMethodCalls", {method}); }

void GlobalShortcutsPortal::clearCalls() { portal_.mock("ClearCalls"); }

void GlobalShortcutsPortal::respond(const char* request, int code, const std::string& results) {
    // With code 0 and results "{}" the arguments become [<uint32 0>, <@a{sv} {}>]. The @a{sv} is
    // needed because an empty dictionary in GVariant text has no type of its own.
    portal_.mock("EmitSignal", {"org.freedesktop.portal.Request", "Response", "ua{sv}",
                                "[<uint32 " + std::to_string(code) + ">, <@a{sv} " + results + ">]"},
                 request);
}

void GlobalShortcutsPortal::grantSession() { respond(kCreateRequest, 0, std::string("{'session_handle': <'") + kSession + "'>}"); }

void GlobalShortcutsPortal::press(const std::string& session, const std::string& identifier) {
    // The uint64 is a fixed 1, so presses differ only in session and identifier.
    portal_.mock("EmitSignal", {"org.freedesktop.portal.GlobalShortcuts", "Activated", "osta{sv}",
                                "[<objectpath '" + session + "'>, <'" + identifier + "'>, <uint64 1>, <@a{sv} {}>]"});
}

}  // namespace zolvat::testing
