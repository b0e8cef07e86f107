#include "platform/linux/DesktopScreenSaver.hpp"

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>

#include "platform/linux/MessageBus.hpp"
#include "platform/linux/XScreenSaverSuspension.hpp"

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

constexpr const char* kFreedesktopScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kFreedesktopScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The portal's flag for "the session going idle".
constexpr std::uint32_t kPortalInhibitIdle = 8;

using Holder = DesktopScreenSaver::IdleInhibition::Holder;

// The screen saver's cookie, given back to it when the inhibition goes. A screen saver that sees
// this connection leave drops it as well.
class ScreenSaverCookie final : public DesktopScreenSaver::IdleInhibition {
public:
    ScreenSaverCookie(MessageBus& bus, std::uint32_t cookie) : bus_(bus), cookie_(cookie) {}
    ~ScreenSaverCookie() override {
        std::string failure;
        bus_.call(kFreedesktopScreenSaver, kFreedesktopScreenSaverPath, kFreedesktopScreenSaver, "UnInhibit",
                  [this](sd_bus_message* m) { return sd_bus_message_append(m, "u", cookie_); }, nullptr, failure);
    }
    Holder holder() const override { return Holder::screenSaverService; }

private:
    MessageBus& bus_;
    std::uint32_t cookie_;
};

// The portal's request object, closed when the inhibition goes.
class PortalRequest final : public DesktopScreenSaver::IdleInhibition {
public:
    PortalRequest(MessageBus& bus, std::string handle) : bus_(bus), handle_(std::move(handle)) {}
    ~PortalRequest() override {
        std::string failure;
        bus_.call(kPortal, handle_.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr, failure);
    }
    Holder holder() const override { return Holder::desktopPortal; }

private:
    MessageBus& bus_;
    std::string handle_;
};

class SuspendedXScreenSaver final : public DesktopScreenSaver::IdleInhibition {
public:
    explicit SuspendedXScreenSaver(std::unique_ptr<XScreenSaverSuspension> suspension)
        : suspension_(std::move(suspension)) {}
    Holder holder() const override { return Holder::xScreenSaver; }

private:
    std::unique_ptr<XScreenSaverSuspension> suspension_;
};

}  // namespace

DesktopScreenSaver::DesktopScreenSaver(MessageBus* sessionBus, std::string xDisplay)
    : bus_(sessionBus), xDisplay_(std::move(xDisplay)) {}

std::unique_ptr<DesktopScreenSaver::IdleInhibition> DesktopScreenSaver::inhibitIdle(std::string_view application,
                                                                                    std::string_view reason,
                                                                                    std::string& failure) {
    std::string why;
    if (bus_ != nullptr) {
        const std::string applicationText(application);
        const std::string reasonText(reason);
        std::uint32_t cookie = 0;
        std::string screenSaverFailure;
        if (bus_->call(
                kFreedesktopScreenSaver, kFreedesktopScreenSaverPath, kFreedesktopScreenSaver, "Inhibit",
                [&](sd_bus_message* m) {
                    return sd_bus_message_append(m, "ss", applicationText.c_str(), reasonText.c_str());
                },
                [&](sd_bus_message* m) { return sd_bus_message_read(m, "u", &cookie); }, screenSaverFailure)) {
            return std::make_unique<ScreenSaverCookie>(*bus_, cookie);
        }
        std::string handle;
        std::string portalFailure;
        if (bus_->call(
                kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit",
                [&](sd_bus_message* m) {
                    int r = sd_bus_message_append(m, "su", "", kPortalInhibitIdle);
                    if (r < 0) return r;
                    return sd_bus_message_append(m, "a{sv}", 1, "reason", "s", reasonText.c_str());
                },
                [&](sd_bus_message* m) {
                    const char* path = nullptr;
                    int r = sd_bus_message_read(m, "o", &path);
                    if (r > 0) handle = path;
                    return r;
                },
                portalFailure)) {
            return std::make_unique<PortalRequest>(*bus_, std::move(handle));
        }
        why = "the screen saver: " + screenSaverFailure + "; the desktop portal: " + portalFailure + "; ";
    } else {
        why = "there is no session bus; ";
    }
    std::string xFailure;
    if (auto suspension = XScreenSaverSuspension::suspend(xDisplay_, xFailure)) {
        return std::make_unique<SuspendedXScreenSaver>(std::move(suspension));
    }
    failure = why + "the X screen saver: " + xFailure;
    return nullptr;
}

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
