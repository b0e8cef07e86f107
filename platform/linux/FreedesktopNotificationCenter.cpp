#include "platform/linux/FreedesktopNotificationCenter.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <system_error>

#include "platform/ApplicationDesktopEntry.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Zolvat";
// The server's own default for how long a notification stays.
constexpr std::int32_t kServerDefaultTimeout = -1;
}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(MessageBus* sessionBus, std::string busFailure)
    : bus_(sessionBus), busFailure_(std::move(busFailure)) {}

void FreedesktopNotificationCenter::add(UserNotificationRequest request) {
    if (bus_ == nullptr) return;
    std::uint32_t replaces = 0;
    {
        std::lock_guard guard(lock_);
        if (auto found = serverIDs_.find(request.identifier); found != serverIDs_.end()) replaces = found->second;
    }
    // The server shows no icon for an empty one: the application's own stands in.
    const std::string icon = request.iconName.empty() ? ApplicationDesktopEntry::kIconName : request.iconName;
    std::string failure;
    bus_->callAsync(
        kService, kPath, kInterface, "Notify",
        [&](sd_bus_message* m) {
            // The server plays its default sound unless told not to.
            if (request.playsDefaultSound) {
                return sd_bus_message_append(m, "susssasa{sv}i", kApplicationName, replaces, icon.c_str(),
                                             request.title.c_str(), request.body.c_str(), 0, 0, kServerDefaultTimeout);
            }
            return sd_bus_message_append(m, "susssasa{sv}i", kApplicationName, replaces, icon.c_str(),
                                         request.title.c_str(), request.body.c_str(), 0, 1, "suppress-sound", "b", 1,
                                         kServerDefaultTimeout);
        },
        [this, identifier = request.identifier](sd_bus_message* reply, const std::string&) {
            std::uint32_t id = 0;
            if (reply == nullptr || sd_bus_message_read(reply, "u", &id) <= 0) return;
            std::lock_guard guard(lock_);
            serverIDs_[identifier] = id;
        },
        failure);
}

std::optional<std::uint32_t> FreedesktopNotificationCenter::serverID(const std::string& identifier) const {
    std::lock_guard guard(lock_);
    auto found = serverIDs_.find(identifier);
    if (found == serverIDs_.end()) return std::nullopt;
    return found->second;
}

void FreedesktopNotificationCenter::requestAuthorization(UserNotificationAuthorizationOptions,
                                                         AuthorizationHandler handler) {
    std::string failure = busFailure_;
    bool answered = bus_ != nullptr && bus_->call(kService, kPath, kInterface, "GetServerInformation", nullptr, nullptr, failure);
    if (answered) return handler(true, nullptr);
    handler(false, std::make_exception_ptr(std::system_error(ENOTCONN, std::generic_category(),
                                                             "no notification server: " + failure)));
}

}  // namespace zolvat::platform
