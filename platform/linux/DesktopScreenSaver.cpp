#include "platform/linux/DesktopScreenSaver.hpp"

#include <systemd/sd-bus.h>

#include <array>

#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

struct ScreenSaverName {
    const char* service;
    const char* path;
    const char* interface;
};

// The freedesktop name first: where both answer, it is the one the desktop means for others.
constexpr std::array<ScreenSaverName, 2> kScreenSavers{{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
}};

}  // namespace

DesktopScreenSaver::DesktopScreenSaver(MessageBus* sessionBus) : bus_(sessionBus) {}

bool DesktopScreenSaver::simulateUserActivity(std::string& failure) {
    if (bus_ == nullptr) {
        failure = "there is no session bus";
        return false;
    }
    for (const auto& name : kScreenSavers) {
        if (bus_->call(name.service, name.path, name.interface, "SimulateUserActivity", nullptr, nullptr, failure)) {
            return true;
        }
    }
    failure = "the desktop has no screen saver to declare user activity to (" + failure + ")";
    return false;
}

std::optional<bool> DesktopScreenSaver::isActive() {
    if (bus_ == nullptr) return std::nullopt;
    for (const auto& name : kScreenSavers) {
        int active = 0;
        std::string failure;
        if (bus_->call(name.service, name.path, name.interface, "GetActive", nullptr,
                       [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &active); }, failure)) {
            return active != 0;
        }
    }
    return std::nullopt;
}

void DesktopScreenSaver::observeActiveChanges(std::function<void(bool active)> changed) {
    if (bus_ == nullptr) return;
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(changed));
    for (const auto& name : kScreenSavers) {
        std::string failure;
        // Without the service the match never fires; a screen saver started later is heard.
        bus_->subscribe(name.service, name.path, name.interface, "ActiveChanged",
                        [this, shared](sd_bus_message* signal) {
                            int active = 0;
                            if (sd_bus_message_read(signal, "b", &active) <= 0) return;
                            bus_->afterDispatch([shared, active] { (*shared)(active != 0); });
                        },
                        failure);
    }
}

}  // namespace zolvat::platform
