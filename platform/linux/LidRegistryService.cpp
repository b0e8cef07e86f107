#include "platform/linux/LidRegistryService.hpp"

#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

// "state:      closed" (or "open") in the first lid button's state file.
std::optional<bool> acpiLidClosed(const std::filesystem::path& folder) {
    for (const auto& button : sysfs::entries(folder)) {
        auto text = sysfs::readAttribute(button / "state");
        if (!text) continue;
        if (text->ends_with("closed")) return true;
        if (text->ends_with("open")) return false;
    }
    return std::nullopt;
}

}  // namespace

LidRegistryService::LidRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder)
    : bus_(systemBus), acpiLidFolder_(std::move(acpiLidFolder)) {}

std::optional<bool> LidRegistryService::isLidClosed() const {
    if (bus_ != nullptr) {
        std::string failure;
        auto value = bus_->property(logind::kService, logind::kManagerPath, logind::kManagerInterface, "LidClosed",
                                    failure);
        if (value && std::holds_alternative<bool>(*value)) return std::get<bool>(*value);
    }
    return acpiLidClosed(acpiLidFolder_);
}

std::optional<JSONValue> LidRegistryService::copyProperty(std::string_view serviceClass, std::string_view key) const {
    if (serviceClass != kPlatformExpertClass || key != kClamshellStateKey) return std::nullopt;
    auto closed = isLidClosed();
    if (!closed) return std::nullopt;
    return JSONValue(*closed);
}

std::optional<std::vector<std::optional<JSONValue>>> LidRegistryService::copyMatchingServicesProperties(
    std::string_view serviceClass) const {
    std::vector<std::optional<JSONValue>> services;
    if (serviceClass != kPlatformExpertClass) return services;
    JSONObject properties;
    if (auto closed = isLidClosed()) properties.set(std::string(kClamshellStateKey), *closed);
    services.emplace_back(JSONValue(std::move(properties)));
    return services;
}

}  // namespace zolvat::platform
