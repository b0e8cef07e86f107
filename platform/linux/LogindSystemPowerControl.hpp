#pragma once

#include <chrono>
#include <mutex>

#include "platform/SystemPowerControl.hpp"

namespace zolvat::platform {

class MessageBus;
class ShutdownConfirmationPrompt;

// Sleep through systemd-logind's Suspend; shutdown through the desktop session's own shutdown
// dialog (GNOME's session manager, KDE's logout prompt, Xfce's session manager), or where the
// session has none through the program's own confirmation, whose answer asks logind to PowerOff.
// logind answers before it acts; its PrepareForSleep(true) and PrepareForShutdown(true), which the
// workspace passes on as the will-sleep and will-power-off notices, confirm that the system goes.
// A cancelled session dialog asks nothing and says nothing: no notice comes, and the request stays
// unconfirmed. The program's own confirmation is seen: its Cancel, or logind refusing the
// power-off it asked for, refuses the request at once; and it is the program's to withdraw.
class LogindSystemPowerControl final : public SystemPowerControl {
public:
    // How long the program's own confirmation counts down before it shuts down by itself.
    static constexpr std::chrono::seconds kOwnConfirmationCountdown{60};

    // `systemBus` may be null: every request then fails. `sessionBus` null: no session dialog.
    explicit LogindSystemPowerControl(MessageBus* systemBus, MessageBus* sessionBus = nullptr);

    // Not interactive: where the system would have to ask for a password, the sleep is refused
    // rather than left waiting on the user.
    bool requestSystemSleep() override;
    // Shown once a dialog shows in which the user can still cancel: the session's, asked within
    // `timeoutSeconds`, or the program's own. Without either it is refused, as nothing would let
    // the user cancel.
    ShutdownConfirmation requestShutdownConfirmation(double timeoutSeconds, RefusedLater refusedLater) override;
    void withdrawShutdownConfirmation() override;

    // The program's own confirmation; null (the default): none, as without a display.
    void setOwnConfirmation(ShutdownConfirmationPrompt* prompt);

private:
    ShutdownConfirmationPrompt* ownConfirmationPrompt();
    bool askSessionForShutdownDialog(std::chrono::microseconds timeout);
    // Interactive: polkit may ask the user to authorize the shutdown. Not waited for; a refusal
    // runs `refused`.
    void powerOff(RefusedLater refused);

    MessageBus* bus_;
    MessageBus* sessionBus_;
    std::mutex lock_;
    ShutdownConfirmationPrompt* ownConfirmation_ = nullptr;
};

}  // namespace zolvat::platform
