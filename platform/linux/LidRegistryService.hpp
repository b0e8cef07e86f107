#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/RegistryService.hpp"

namespace zolvat::platform {

class LidSwitchLock;
class MessageBus;

// The hardware registry as far as Linux has one: the platform expert with the lid's clamshell
// state. The lid is read afresh at every request from the ACPI lid button's state file (the
// firmware's lid, which the kernel's lid switch also reports to logind), or from logind's
// LidClosed where the machine has no such file. Where logind announces a change of LidClosed it
// is passed on at once to the clamshell observers; logind versions that do not announce it (their
// interface marks LidClosed as emitting no change) leave the readers' own checks to find it. No
// other class has services here.
class LidRegistryService final : public RegistryService {
public:
    // `systemBus` may be null (no system bus); `acpiLidFolder` is /proc/acpi/button/lid;
    // `lidSwitch`, when given, hears every lid read or announced, after the observers.
    LidRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder, LidSwitchLock* lidSwitch = nullptr);

    std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const override;
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override;

    NotificationObserverToken addClamshellStateObserver(NotificationHandler handler) const override;
    void removeClamshellStateObserver(NotificationObserverToken token) const override;
    // Asks logind how it describes LidClosed at the first call, and keeps the answer.
    bool announcesClamshellChanges() const override;

    // Nothing when no source knows of a lid.
    std::optional<bool> isLidClosed() const;

private:
    void announce(bool closed) const;

    MessageBus* bus_;
    std::filesystem::path acpiLidFolder_;
    LidSwitchLock* lidSwitch_;
    bool subscribed_ = false;
    mutable std::optional<bool> announcesLid_;
    mutable std::mutex lock_;
    mutable std::map<std::uint64_t, NotificationHandler> observers_;
    mutable std::uint64_t nextObserverID_ = 1;
};

}  // namespace zolvat::platform
