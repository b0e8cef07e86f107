#include "platform/linux/LogindPowerAssertionService.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/LocalizedStrings.hpp"
#include "platform/linux/Logind.hpp"

namespace zolvat::platform {

LogindPowerAssertionService::LogindPowerAssertionService(MessageBus* systemBus, std::string busFailure,
                                                         DesktopScreenSaver* screenSaver)
    : bus_(systemBus), busFailure_(std::move(busFailure)), screenSaver_(screenSaver) {}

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

    std::string failure;
    // The reason is shown to the person (the desktop's power menu, `systemd-inhibit --list`).
    Files::FileDescriptor lock =
        logind::inhibit(*bus_, std::string(*operations), localizedString(name), logind::InhibitMode::block, failure);
    if (!lock.isOpen()) {
        // A lock's descriptor that cannot be taken in looks to the bus like any failed reply.
        const auto refusal = descriptorsAreExhausted() ? PowerAssertionRefusal::descriptorsExhausted
                                                       : PowerAssertionRefusal::refused;
        return refuse("logind refused the inhibitor lock: " + failure, refusal);
    }
    std::unique_ptr<DesktopScreenSaver::IdleInhibition> idle;
    if (type == "PreventUserIdleDisplaySleep" && screenSaver_ != nullptr) {
        // Without any desktop that takes it, logind's idle lock is all there is; the assertion holds.
        std::string idleFailure;
        idle = screenSaver_->inhibitIdle("Zolvat", localizedString(name), idleFailure);
    }

    std::lock_guard guard(lock_);
    PowerAssertionID id = nextID_++;
    held_.emplace(id, HeldLock{std::move(lock), std::move(idle)});
    refusalReason_.clear();
    latestRefusal_ = PowerAssertionRefusal::refused;
    return id;
}

void LogindPowerAssertionService::releaseAssertion(PowerAssertionID id) {
    std::function<void()> observer;
    HeldLock released;
    {
        std::lock_guard guard(lock_);
        auto found = held_.find(id);
        if (found == held_.end()) return;
        released = std::move(found->second);
        held_.erase(found);
        observer = releaseObserver_;
    }
    // The desktop is told outside the lock: it is a call over the session bus.
    released = {};
    if (observer) observer();
}

std::optional<PowerAssertionID> LogindPowerAssertionService::declareUserActivity(std::string_view, UserActivityType) {
    if (screenSaver_ == nullptr) return refuse("the desktop session has no screen saver to declare user activity to");
    std::string failure;
    if (!screenSaver_->simulateUserActivity(failure)) return refuse(failure);
    std::lock_guard guard(lock_);
    refusalReason_.clear();
    // Nothing is held under it; releasing it changes nothing.
    return nextID_++;
}

std::string LogindPowerAssertionService::refusalReason() const {
    std::lock_guard guard(lock_);
    return refusalReason_;
}

bool LogindPowerAssertionService::holdsAnyLock() const {
    std::lock_guard guard(lock_);
    return !held_.empty();
}

void LogindPowerAssertionService::setReleaseObserver(std::function<void()> released) {
    std::lock_guard guard(lock_);
    releaseObserver_ = std::move(released);
}

PowerAssertionRefusal LogindPowerAssertionService::latestRefusal() const {
    std::lock_guard guard(lock_);
    return latestRefusal_;
}

bool LogindPowerAssertionService::descriptorsAreExhausted() {
    Files::FileDescriptor probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return !probe.isOpen() && (errno == EMFILE || errno == ENFILE);
}

std::optional<PowerAssertionID> LogindPowerAssertionService::refuse(std::string reason, PowerAssertionRefusal refusal) {
    std::lock_guard guard(lock_);
    refusalReason_ = std::move(reason);
    latestRefusal_ = refusal;
    return std::nullopt;
}

}  // namespace zolvat::platform
