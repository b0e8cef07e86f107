#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/Files.hpp"
#include "platform/PowerAssertionService.hpp"
#include "platform/linux/DesktopScreenSaver.hpp"

namespace zolvat::platform {

class MessageBus;

// Power assertions as systemd-logind inhibitor locks in "block" mode. An assertion holds its
// lock's descriptor and nothing else: logind drops the lock when the last copy closes, so the lock
// lasts exactly as long as the assertion (and dies with this process). logind's idle lock alone
// keeps no desktop's screen saver from blanking the screens, so an assertion that keeps the display
// awake also inhibits the desktop's idleness for as long as it is held. User activity is declared
// to the desktop's screen saver, which wakes the screens. Safe from any thread.
class LogindPowerAssertionService final : public PowerAssertionService {
public:
    // `systemBus` null: there is no system bus, and every assertion is refused for `busFailure`.
    // `screenSaver` null: no user activity can be declared.
    LogindPowerAssertionService(MessageBus* systemBus, std::string busFailure,
                                DesktopScreenSaver* screenSaver = nullptr);
    ~LogindPowerAssertionService() override;

    // What logind is asked to inhibit for an assertion type: sleep and the lid switch for both
    // kinds, as logind acts on a closed lid at once, and idle as well when the display is kept
    // awake. Nothing for a type without a lock.
    static std::optional<std::string_view> inhibitedOperations(std::string_view type);

    std::optional<PowerAssertionID> createAssertionWithName(std::string_view type, int level,
                                                            std::string_view name) override;
    // Out of descriptors when the process has no room for one more, the lock's own included.
    PowerAssertionRefusal latestRefusal() const override;
    void releaseAssertion(PowerAssertionID id) override;
    // The screen saver's SimulateUserActivity; the assertion it yields holds nothing.
    std::optional<PowerAssertionID> declareUserActivity(std::string_view name, UserActivityType type) override;

    // Why the latest request was refused; empty when it was granted.
    std::string refusalReason() const;
    // Whether any assertion holds its lock, and with it the lid switch.
    bool holdsAnyLock() const;
    // `released` is told after each release of a held assertion, on the releasing thread.
    void setReleaseObserver(std::function<void()> released);

private:
    std::optional<PowerAssertionID> refuse(std::string reason,
                                           PowerAssertionRefusal refusal = PowerAssertionRefusal::refused);
    // Whether the process (or the system) has no descriptor left to open.
    static bool descriptorsAreExhausted();

    struct HeldLock {
        Files::FileDescriptor lock;
        // Only while the display is kept awake, when the desktop took it.
        std::unique_ptr<DesktopScreenSaver::IdleInhibition> idle;
    };

    MessageBus* bus_;
    std::string busFailure_;
    DesktopScreenSaver* screenSaver_;
    mutable std::mutex lock_;
    std::map<PowerAssertionID, HeldLock> held_;
    PowerAssertionID nextID_ = 1;
    std::string refusalReason_;
    PowerAssertionRefusal latestRefusal_ = PowerAssertionRefusal::refused;
    std::function<void()> releaseObserver_;
};

}  // namespace zolvat::platform
