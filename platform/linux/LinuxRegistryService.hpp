#pragma once

#include <filesystem>

#include "platform/RegistryService.hpp"
#include "platform/linux/LidRegistryService.hpp"

namespace zolvat::platform {

// The hardware registry as far as Linux has one: the lid's platform expert, and the block storage
// drivers from the kernel's disk statistics. No other class has services here.
class LinuxRegistryService final : public RegistryService {
public:
    // `systemBus` may be null; the folders are /proc/acpi/button/lid, /proc/diskstats and /sys/block.
    LinuxRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder, std::filesystem::path diskStatistics,
                         std::filesystem::path blockFolder, LidSwitchLock* lidSwitch = nullptr);

    std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const override;
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override;
    NotificationObserverToken addClamshellStateObserver(NotificationHandler handler) const override;
    void removeClamshellStateObserver(NotificationObserverToken token) const override;
    bool announcesClamshellChanges() const override { return lid_.announcesClamshellChanges(); }

private:
    LidRegistryService lid_;
    std::filesystem::path diskStatistics_;
    std::filesystem::path blockFolder_;
};

}  // namespace zolvat::platform
