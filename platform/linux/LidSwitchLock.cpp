#include "platform/linux/LidSwitchLock.hpp"

#include <string>

#include "base/MainLoop.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/LogindPowerAssertionService.hpp"

namespace zolvat::platform {

LidSwitchLock::LidSwitchLock(MessageBus* systemBus, LogindPowerAssertionService& keepAwake)
    : bus_(systemBus), keepAwake_(keepAwake), self_(std::make_shared<LidSwitchLock*>(this)) {
    // A mission that ends with the lid closed gives the lid back to logind.
    keepAwake_.setReleaseObserver([this] { post(std::nullopt); });
}

LidSwitchLock::~LidSwitchLock() {
    keepAwake_.setReleaseObserver(nullptr);
    self_.reset();
}

void LidSwitchLock::follow(MainLoop& loop, std::function<bool()> isLidAutomationArmed) {
    std::lock_guard guard(lock_);
    loop_ = &loop;
    isArmed_ = std::move(isLidAutomationArmed);
}

void LidSwitchLock::lidObserved(bool closed) { post(closed); }

void LidSwitchLock::reconsider() { post(std::nullopt); }

void LidSwitchLock::post(std::optional<bool> observed) {
    std::lock_guard guard(lock_);
    if (loop_ == nullptr) return;
    std::weak_ptr<LidSwitchLock*> weak = self_;
    loop_->post([weak, observed] {
        if (auto self = weak.lock()) (*self)->judge(observed);
    });
}

void LidSwitchLock::judge(std::optional<bool> observed) {
    if (observed) lidClosed_ = observed;
    std::function<bool()> isArmed;
    {
        std::lock_guard guard(lock_);
        isArmed = isArmed_;
    }
    bool armed = isArmed && isArmed();
    // No lid known: nothing to keep.
    if (!armed || !lidClosed_) {
        held_ = Files::FileDescriptor();
        return;
    }
    if (!*lidClosed_) {
        if (held_.isOpen() || bus_ == nullptr) return;
        std::string failure;
        // A refusal leaves the lid to logind, as without a rule; the next reading tries again.
        held_ = logind::inhibit(*bus_, "handle-lid-switch", "A lid rule decides what closing the lid does",
                                logind::InhibitMode::block, failure);
        return;
    }
    // The lid is closed and the application has answered. Without a keep-awake lock of its own the
    // lid goes back to logind: logind re-checks a closed lid after every event it handles while the
    // lid stays closed (a post handler on its event loop), and the closing of our lock's descriptor
    // is such an event, so it then acts as HandleLidSwitch= says, at once.
    if (!keepAwake_.holdsAnyLock()) held_ = Files::FileDescriptor();
}

}  // namespace zolvat::platform
