/*
 * Sends each property request to one of two sources by its service class: block storage goes to
 * the disk statistics, anything else to lid_. Clamshell observers go straight to lid_.
 */
#include "platform/linux/LinuxRegistryService.hpp"

#include "platform/linux/BlockStorageStatistics.hpp"

namespace zolvat::platform {

LinuxRegistryService::LinuxRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder,
                                           std::filesystem::path diskStatistics, std::filesystem::path blockFolder,
                                           LidSwitchLock* lidSwitch)
    : lid_(systemBus, std::move(acpiLidFolder), lidSwitch),
      diskStatistics_(std::move(diskStatistics)),
      blockFolder_(std::move(blockFolder)) {}

std::optional<JSONValue> LinuxRegistryService::copyProperty(std::string_view serviceClass, std::string_view key) const {
    if (serviceClass == kBlockStorageDriverClass) {
        auto services = copyMatchingServicesProperties(serviceClass);
        // A missing list, an empty one and a first driver without properties all mean no value;
        // later drivers are not asked.
        if (!services || services->empty() || !services->front()) return std::nullopt;
        const JSONValue* value = services->front()->find(key);
        // value points into services, which ends with this block, so the caller gets a copy.
        return value ? std::optional(*value) : std::nullopt;
    }
    return lid_.copyProperty(serviceClass, key);
}

std::optional<std::vector<std::optional<JSONValue>>> LinuxRegistryService::copyMatchingServicesProperties(
    std::string_view serviceClass) const {
    if (serviceClass == kBlockStorageDriverClass) return blockStorageDriverProperties(diskStatistics_, blockFolder_);
    return lid_.copyMatchingServicesProperties(serviceClass);
}

NotificationObserverToken LinuxRegistryService::addClamshellStateObserver(NotificationHandler handler) const {
    // The token is the one lid_ gave out, so it has to go back through
    // removeClamshellStateObserver() of the same service.
    return lid_.addClamshellStateObserver(std::move(handler));
}

void LinuxRegistryService::removeClamshellStateObserver(NotificationObserverToken token) const {
    lid_.removeClamshellStateObserver(token);
}

}  // namespace zolvat::platform
