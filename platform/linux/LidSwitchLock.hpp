#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Files.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

class LogindPowerAssertionService;
class MessageBus;

// Keeps the lid the application's to decide while an automation acts on it. logind acts on a
// closed lid at once (HandleLidSwitch=suspend), long before the application's lid check could
// start a mission; so while the automation is armed a "handle-lid-switch" block lock is held in
// advance. Once the application has answered a close, the lock stays only while a keep-awake
// assertion holds the lid too; without one (no mission started, or the mission ended with the lid
// closed) it goes, and logind does with the closed lid what the system is configured to do. The
// lock is taken again when the lid opens.
class LidSwitchLock {
public:
    // `systemBus` null: nothing is ever held.
    LidSwitchLock(MessageBus* systemBus, LogindPowerAssertionService& keepAwake);
    ~LidSwitchLock();
    LidSwitchLock(const LidSwitchLock&) = delete;
    LidSwitchLock& operator=(const LidSwitchLock&) = delete;

    // From here on the lock follows `isLidAutomationArmed`, asked on `loop` at each lid reading.
    // Before, nothing is held.
    void follow(MainLoop& loop, std::function<bool()> isLidAutomationArmed);
    // The lid as read or announced, from any thread. It is judged on the loop after the task in
    // which it was seen, so after the application acted on it.
    void lidObserved(bool closed);
    // Judges the lock again on the loop, as at a lid reading, from any thread: what arms it has
    // changed.
    void reconsider();

    // Main thread only.
    bool isHeld() const { return held_.isOpen(); }

private:
    // Main thread only; `observed` is the lid just seen, if any.
    void judge(std::optional<bool> observed);
    void post(std::optional<bool> observed);

    MessageBus* bus_;
    LogindPowerAssertionService& keepAwake_;
    std::mutex lock_;
    MainLoop* loop_ = nullptr;
    std::function<bool()> isArmed_;
    // Lets tasks still queued on the loop find the lock gone.
    std::shared_ptr<LidSwitchLock*> self_;
    // Main thread only.
    std::optional<bool> lidClosed_;
    Files::FileDescriptor held_;
};

}  // namespace zolvat::platform
