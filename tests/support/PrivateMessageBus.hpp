#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

class ChildProcess;

// A message bus of the test's own: a dbus-daemon listening on a socket in a temporary folder,
// where any client may own any name and no service is ever started on demand. It stands for the
// system bus or the session bus alike. The daemon is killed and reaped with the object.
class PrivateMessageBus {
public:
    // Who may connect: only this process's user, as on a real session bus, or every user, so a
    // test can see a service turn another user away itself.
    enum class Admits { owner, anyUser };

    explicit PrivateMessageBus(Admits admits = Admits::owner);
    ~PrivateMessageBus();
    PrivateMessageBus(const PrivateMessageBus&) = delete;
    PrivateMessageBus& operator=(const PrivateMessageBus&) = delete;

    // The address clients connect to ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }

    // Calls `method` ("org.freedesktop.login1.Manager.ListInhibitors") on the object `path` of
    // `destination` through gdbus, with arguments in GVariant text ("true", "'s'", "<1.5>"); the
    // reply as gdbus prints it ("(@a(ssssuu) [],)"). Throws std::runtime_error with gdbus's
    // message when the call fails.
    std::string call(const std::string& destination, const std::string& path, const std::string& method,
                     const std::vector<std::string>& arguments = {}) const;

    // Waits until `name` has an owner that answers on the bus; false after 30 seconds.
    bool waitForOwner(const std::string& name) const;

private:
    TemporaryDirectory folder_{"zolvat-bus"};
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

// One of python3-dbusmock's service templates, running on a private bus until the object goes
// (killed and reaped). Its own interface (org.freedesktop.DBus.Mock) sets the mock's state,
// emits its signals and lists the calls it received.
class DBusMockService {
public:
    struct Template {
        std::string name;         // dbusmock's template name; empty: a bare object (below)
        std::string serviceName;  // the name it owns on the bus
        std::string mainPath;     // its main object
        bool systemBus = true;    // whether it serves the system bus (else the session bus)
        // Without a template name: the bare mock's interface on its main object, whose methods a
        // test adds through "AddMethod".
        std::string interface = {};
    };
    static const Template logind;
    static const Template upower;
    static const Template notificationDaemon;
    static const Template systemd;
    static const Template polkitd;
    // The desktop's file manager, bare: a test adds the methods it expects.
    static const Template fileManager;
    static const Template powerProfilesDaemon;
    static const Template gnomeScreenSaver;
    // A service no dbusmock template has: an object with no method until the test adds them.
    static Template bareObject(std::string serviceName, std::string path, std::string interface, bool systemBus);

    // Returns once the service owns its name. `parameters` is the template's JSON parameters.
    DBusMockService(const PrivateMessageBus& bus, Template mocked, const std::string& parameters = {});
    ~DBusMockService();
    DBusMockService(const DBusMockService&) = delete;
    DBusMockService& operator=(const DBusMockService&) = delete;

    // A method of the mocked service ("org.freedesktop.login1.Manager.ListInhibitors"), on its
    // main object unless `path` names another.
    std::string call(const std::string& method, const std::vector<std::string>& arguments = {},
                     const std::string& path = {}) const;
    // A method of the mock's own interface ("AddProperty", "EmitSignal", "GetMethodCalls", ...).
    std::string mock(const std::string& method, const std::vector<std::string>& arguments = {},
                     const std::string& path = {}) const;

private:
    const PrivateMessageBus& bus_;
    Template template_;
    std::unique_ptr<ChildProcess> process_;
};

// The inhibitor locks a logind mock holds: (what, who, why, mode) each.
using Inhibitor = std::array<std::string, 4>;
std::vector<Inhibitor> listedInhibitors(const DBusMockService& logind);

}  // namespace zolvat::testing
