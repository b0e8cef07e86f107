#include "platform/linux/LogindPowerAssertionService.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>

#include "base/LocalizedStrings.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {
constexpr const char* kWho = "Zolvat";
constexpr const char* kMode = "block";
}  // namespace

LogindPowerAssertionService::LogindPowerAssertionService(MessageBus* systemBus, std::string busFailure)
    : bus_(systemBus), busFailure_(std::move(busFailure)) {}

LogindPowerAssertionService::~LogindPowerAssertionService() = default;

std::optional<std::string_view> LogindPowerAssertionService::inhibitedOperations(std::string_view type) {
    if (type == "PreventUserIdleSystemSleep") return "sleep:handle-lid-switch";
    if (type == "PreventUserIdleDisplaySleep") return "sleep:handle-lid-switch:idle";
    return std::nullopt;
}

std::optional<PowerAssertionID> LogindPowerAssertionService::createAssertionWithName(std::string_view type, int,
                                                                                     std::string_view name) {
    // Every caller asks for the "on" level; logind's locks have no levels.
    auto operations = inhibitedOperations(type);
    if (!operations) return refuse("no logind lock stands for the assertion type " + std::string(type));
    if (bus_ == nullptr) return refuse(busFailure_);

    const std::string what(*operations);
    // The reason is shown to the person (the desktop's power menu, `systemd-inhibit --list`).
    const std::string why = localizedString(name);
    Files::FileDescriptor lock;
    std::string failure;
    bool granted = bus_->call(
        logind::kService, logind::kManagerPath, logind::kManagerInterface, "Inhibit",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "ssss", what.c_str(), kWho, why.c_str(), kMode); },
        [&](sd_bus_message* m) {
            int descriptor = -1;
            int r = sd_bus_message_read(m, "h", &descriptor);
            if (r < 0) return r;
            // The reply owns its descriptor. Ours must not pass to child processes (hooks), or a
            // lock would outlive its assertion.
            lock = Files::FileDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 3));
            return lock.isOpen() ? 0 : -errno;
        },
        failure);
    if (!granted) return refuse("logind refused the inhibitor lock: " + failure);

    std::lock_guard guard(lock_);
    PowerAssertionID id = nextID_++;
    held_.emplace(id, std::move(lock));
    refusalReason_.clear();
    return id;
}

void LogindPowerAssertionService::releaseAssertion(PowerAssertionID id) {
    std::lock_guard guard(lock_);
    held_.erase(id);
}

std::optional<PowerAssertionID> LogindPowerAssertionService::declareUserActivity(std::string_view, UserActivityType) {
    return refuse("logind takes no declaration of user activity");
}

std::string LogindPowerAssertionService::refusalReason() const {
    std::lock_guard guard(lock_);
    return refusalReason_;
}

std::optional<PowerAssertionID> LogindPowerAssertionService::refuse(std::string reason) {
    std::lock_guard guard(lock_);
    refusalReason_ = std::move(reason);
    return std::nullopt;
}

}  // namespace zolvat::platform
