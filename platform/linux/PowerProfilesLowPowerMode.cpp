/*
 * Answers whether the active power profile is "power-saver" from a cached value that bus signals
 * keep current. The constructor subscribes to property changes under both daemon names and to
 * changes of name ownership; its handlers store or clear the cached answer under `lock_`, then
 * queue the observer for after the dispatch. Asking for the answer uses the cache and goes to the
 * bus only while the cache is empty.
 */
#include "platform/linux/PowerProfilesLowPowerMode.hpp"

#include <systemd/sd-bus.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

struct ProfilesName {
    const char* service;
    const char* path;
    const char* interface;
};

// The order counts for direct reads: the first name that answers with a string settles the result.
constexpr std::array<ProfilesName, 2> kProfileDaemons{{
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
}};

constexpr const char* kPowerSaver = "power-saver";

}  // namespace

PowerProfilesLowPowerMode::PowerProfilesLowPowerMode(MessageBus* systemBus) : bus_(systemBus) {
    if (bus_ == nullptr) return;
    std::string failure;
    for (const auto& name : kProfileDaemons) {
        // Captured as a plain pointer; it points at a string literal, so it stays valid after the
        // loop.
        const char* interface = name.interface;
        bus_->subscribe(name.service, name.path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        [this, interface](sd_bus_message* signal) {
                            auto changed = MessageBus::changedProperties(signal, interface);
                            // A signal without a text "ActiveProfile" leaves the cached answer
                            // alone and tells no one.
                            auto profile = changed ? textValue(*changed, "ActiveProfile") : std::nullopt;
                            if (!profile) return;
                            {
                                std::lock_guard guard(lock_);
                                enabled_ = *profile == kPowerSaver;
                            }
                            announceChange();
                        },
                        failure);
    }
    // A daemon that starts or ends changes the answer without a property change.
    bus_->subscribe("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                    [this](sd_bus_message* signal) {
                        // The first argument is the name whose owner changed. Old and new owner
                        // are not read, since a start and an end are handled alike.
                        const char* owned = nullptr;
                        if (sd_bus_message_read(signal, "s", &owned) <= 0 || owned == nullptr) return;
                        for (const auto& name : kProfileDaemons) {
                            if (std::strcmp(owned, name.service) != 0) continue;
                            {
                                std::lock_guard guard(lock_);
                                // Cleared, not set to false, so that the next isEnabled() asks
                                // whichever daemon answers by then.
                                enabled_.reset();
                            }
                            announceChange();
                        }
                    },
                    failure);
}

void PowerProfilesLowPowerMode::setChangeObserver(std::function<void()> changed) {
    std::lock_guard guard(lock_);
    changed_ = std::move(changed);
}

void PowerProfilesLowPowerMode::announceChange() {
    std::function<void()> changed;
    {
        std::lock_guard guard(lock_);
        changed = changed_;
    }
    // After the handlers, as whoever hears it may read the profile over the bus.
    if (changed) bus_->afterDispatch(std::move(changed));
}

bool PowerProfilesLowPowerMode::isEnabled() {
    {
        std::lock_guard guard(lock_);
        if (enabled_) return *enabled_;
    }
    // Read without the lock, so that a signal handler can store a newer profile during the bus
    // call.
    auto read = readActiveProfile();
    std::lock_guard guard(lock_);
    // A change heard meanwhile is newer than this read.
    if (!enabled_ && read) enabled_ = read;
    // A failed read answers false but is not cached, so the next call asks again.
    return read.value_or(false);
}

std::optional<bool> PowerProfilesLowPowerMode::readActiveProfile() {
    if (bus_ == nullptr) return std::nullopt;
    for (const auto& name : kProfileDaemons) {
        std::string failure;
        auto value = bus_->property(name.service, name.path, name.interface, "ActiveProfile", failure);
        if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value) == kPowerSaver;
    }
    return std::nullopt;
}

}  // namespace zolvat::platform
