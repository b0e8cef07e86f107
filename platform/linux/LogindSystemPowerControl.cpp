#include "platform/linux/LogindSystemPowerControl.hpp"

#include <systemd/sd-bus.h>

#include <array>
#include <cmath>
#include <string>

#include "platform/ShutdownConfirmationPrompt.hpp"
#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::platform {

namespace {

// One desktop's way to show its own shutdown dialog, in which the user confirms or cancels.
struct SessionShutdownDialog {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    MessageBus::MessageWriter arguments;
};

const std::array<SessionShutdownDialog, 3>& sessionShutdownDialogs() {
    static const std::array<SessionShutdownDialog, 3> dialogs{{
        {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Shutdown", nullptr},
        {"org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt", "promptShutDown", nullptr},
        // show_dialog, allow_save: the session's logout dialog, which offers the shutdown.
        {"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager", "Logout",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "bb", 1, 1); }},
    }};
    return dialogs;
}

}  // namespace

LogindSystemPowerControl::LogindSystemPowerControl(MessageBus* systemBus, MessageBus* sessionBus)
    : bus_(systemBus), sessionBus_(sessionBus) {}

bool LogindSystemPowerControl::requestSystemSleep() {
    if (bus_ == nullptr) return false;
    std::string failure;
    return bus_->call(
        logind::kService, logind::kManagerPath, logind::kManagerInterface, "Suspend",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 0); }, nullptr, failure);
}

SystemPowerControl::ShutdownConfirmation LogindSystemPowerControl::requestShutdownConfirmation(double timeoutSeconds,
                                                                                         RefusedLater refusedLater) {
    if (bus_ == nullptr || !std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) return ShutdownConfirmation::notShown;
    auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(timeoutSeconds));
    if (askSessionForShutdownDialog(timeout)) return ShutdownConfirmation::sessionDialog;
    ShutdownConfirmationPrompt* prompt = ownConfirmationPrompt();
    if (prompt == nullptr) return ShutdownConfirmation::notShown;
    const bool shown = prompt->show(kOwnConfirmationCountdown, [this, refusedLater = std::move(refusedLater)](
                                                                    ShutdownConfirmationPrompt::Answer answer) {
        if (answer == ShutdownConfirmationPrompt::Answer::shutDown) return powerOff(refusedLater);
        if (refusedLater) refusedLater();
    });
    return shown ? ShutdownConfirmation::ownConfirmation : ShutdownConfirmation::notShown;
}

void LogindSystemPowerControl::withdrawShutdownConfirmation() {
    if (ShutdownConfirmationPrompt* prompt = ownConfirmationPrompt()) prompt->withdraw();
}

ShutdownConfirmationPrompt* LogindSystemPowerControl::ownConfirmationPrompt() {
    std::lock_guard guard(lock_);
    return ownConfirmation_;
}

void LogindSystemPowerControl::setOwnConfirmation(ShutdownConfirmationPrompt* prompt) {
    std::lock_guard guard(lock_);
    ownConfirmation_ = prompt;
}

bool LogindSystemPowerControl::askSessionForShutdownDialog(std::chrono::microseconds timeout) {
    if (sessionBus_ == nullptr) return false;
    for (const auto& dialog : sessionShutdownDialogs()) {
        std::string failure;
        // A desktop that is not running answers at once that nobody has the name.
        if (sessionBus_->call(dialog.service, dialog.path, dialog.interface, dialog.method, dialog.arguments, nullptr,
                              failure, timeout)) {
            return true;
        }
    }
    return false;
}

void LogindSystemPowerControl::powerOff(RefusedLater refused) {
    std::string failure;
    // The answer comes after polkit asked the user, if it does; the workspace's will-power-off
    // notice is what confirms the shutdown, so only a refusal is acted on.
    const bool sent = bus_->callAsync(
        logind::kService, logind::kManagerPath, logind::kManagerInterface, "PowerOff",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1); },
        [refused](sd_bus_message* reply, const std::string& failure) {
            // No answer in time is no refusal: polkit may still be asking the user, and the
            // confirmation timeout answers for a shutdown that never comes.
            const bool unanswered = failure.starts_with("org.freedesktop.DBus.Error.NoReply") ||
                                    failure.starts_with("org.freedesktop.DBus.Error.Timeout");
            if (reply == nullptr && !unanswered && refused) refused();
        },
        failure);
    if (!sent && refused) refused();
}

}  // namespace zolvat::platform
