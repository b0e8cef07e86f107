/*
 * Drives systemd through method calls on its manager object, sent over a bus connection the caller
 * owns. The operations that change something share one helper, which turns a failed call into an
 * exception, while the state query reports failure as an empty result. Start, stop and restart
 * requests only queue a job, so their return does not mean the unit has reached its new state.
 */
#include "platform/linux/SystemdManager.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";

void callManager(MessageBus& bus, const char* method, const MessageBus::MessageWriter& appendArguments) {
    std::string failure;
    if (!bus.call(kSystemd, kSystemdPath, kSystemdManager, method, appendArguments, nullptr, failure)) {
        // The failure text has to stay in the message: stopUnit searches it for systemd's error
        // name.
        throw std::system_error(EIO, std::generic_category(), std::string("systemd ") + method + ": " + failure);
    }
}

MessageBus::MessageWriter unitAndMode(const std::string& unit) {
    // The writer holds a reference to the name, so it must be used while the caller's string
    // lives. Mode "replace" lets the new job displace a conflicting one already queued.
    return [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "ss", unit.c_str(), "replace"); };
}

}  // namespace

// A unit already loaded keeps its old definition until this is called, even when its file has
// changed on disk.
void SystemdManager::reload() { callManager(bus_, "Reload", nullptr); }

void SystemdManager::enableUnitFile(const std::string& unit) {
    callManager(bus_, "EnableUnitFiles",
                [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "asbb", 1, unit.c_str(), 0, 1); });
}

void SystemdManager::disableUnitFile(const std::string& unit) {
    callManager(bus_, "DisableUnitFiles",
                [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "asb", 1, unit.c_str(), 0); });
}

void SystemdManager::startUnit(const std::string& unit) { callManager(bus_, "StartUnit", unitAndMode(unit)); }

void SystemdManager::stopUnit(const std::string& unit) {
    try {
        callManager(bus_, "StopUnit", unitAndMode(unit));
    } catch (const std::system_error& error) {
        // Only an unknown unit is tolerated; other failures, such as a refused call, still reach
        // the caller.
        if (std::string_view(error.what()).find("NoSuchUnit") == std::string_view::npos) throw;
    }
}

void SystemdManager::restartUnit(const std::string& unit) { callManager(bus_, "RestartUnit", unitAndMode(unit)); }

void SystemdManager::tryRestartUnit(const std::string& unit) { callManager(bus_, "TryRestartUnit", unitAndMode(unit)); }

std::optional<std::string> SystemdManager::unitFileState(const std::string& unit) const {
    std::string state;
    std::string failure;
    const bool called = bus_.call(
        kSystemd, kSystemdPath, kSystemdManager, "GetUnitFileState",
        [&unit](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit.c_str()); },
        [&state](sd_bus_message* reply) {
            const char* value = nullptr;
            const int r = sd_bus_message_read(reply, "s", &value);
            // The string belongs to the reply message, so it is copied while the message is still
            // there.
            if (r >= 0 && value != nullptr) state = value;
            return r;
        },
        failure);
    if (!called) return std::nullopt;
    return state;
}

}  // namespace zolvat::platform
