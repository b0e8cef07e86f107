#pragma once

#include "platform/SystemPowerControl.hpp"

namespace zolvat::platform {

class MessageBus;

// Sleep and shutdown through systemd-logind's Suspend and PowerOff. logind answers before it
// acts; its PrepareForSleep(true) and PrepareForShutdown(true), which the workspace passes on as
// the will-sleep and will-power-off notices, confirm that the system goes.
class LogindSystemPowerControl final : public SystemPowerControl {
public:
    // `systemBus` may be null: every request then fails.
    explicit LogindSystemPowerControl(MessageBus* systemBus);

    // Not interactive: where the system would have to ask for a password, the sleep is refused
    // rather than left waiting on the user.
    bool requestSystemSleep() override;
    // Interactive: the system may ask the user to authorize the shutdown, within `timeoutSeconds`.
    bool requestShutdownConfirmation(double timeoutSeconds) override;

private:
    bool request(const char* method, bool interactive, double timeoutSeconds);

    MessageBus* bus_;
};

}  // namespace zolvat::platform
