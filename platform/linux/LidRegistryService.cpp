#include "platform/linux/LidRegistryService.hpp"

#include <systemd/sd-bus.h>

#include <vector>

#include "platform/linux/LidSwitchLock.hpp"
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

// Whether logind's interface, as it describes itself, announces each change of LidClosed: the
// property's EmitsChangedSignal annotation is absent or "true" (the bus's default). Older logind
// versions mark it "false" and send nothing when the lid moves.
bool announcesLidChanges(MessageBus& bus) {
    std::string description, failure;
    const bool answered = bus.call(
        logind::kService, logind::kManagerPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
        [&](sd_bus_message* reply) {
            const char* text = nullptr;
            const int read = sd_bus_message_read(reply, "s", &text);
            if (read >= 0 && text != nullptr) description = text;
            return read;
        },
        failure);
    if (!answered) return false;
    const auto interface = description.find(std::string("<interface name=\"") + logind::kManagerInterface + "\"");
    if (interface == std::string::npos) return false;
    const auto property = description.find("<property name=\"LidClosed\"", interface);
    if (property == std::string::npos) return false;
    const auto openingEnd = description.find('>', property);
    if (openingEnd == std::string::npos) return false;
    // A property element closed at once carries no annotation.
    if (description[openingEnd - 1] == '/') return true;
    const auto end = description.find("</property>", openingEnd);
    const std::string element = description.substr(property, end == std::string::npos ? std::string::npos : end - property);
    const auto annotation = element.find("org.freedesktop.DBus.Property.EmitsChangedSignal");
    if (annotation == std::string::npos) return true;
    return element.find("value=\"true\"", annotation) != std::string::npos;
}

}  // namespace

LidRegistryService::LidRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder,
                                       LidSwitchLock* lidSwitch)
    : bus_(systemBus), acpiLidFolder_(std::move(acpiLidFolder)), lidSwitch_(lidSwitch) {
    if (bus_ == nullptr) return;
    std::string failure;
    subscribed_ = bus_->subscribe(
        logind::kService, logind::kManagerPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        [this](sd_bus_message* signal) {
            auto changed = MessageBus::changedProperties(signal, logind::kManagerInterface);
            auto closed = changed ? boolValue(*changed, "LidClosed") : std::nullopt;
            if (closed) bus_->afterDispatch([this, closed] { announce(*closed); });
        },
        failure);
}

bool LidRegistryService::announcesClamshellChanges() const {
    {
        std::lock_guard guard(lock_);
        if (announcesLid_) return *announcesLid_;
    }
    // Asked outside the lock, which the bus's own thread takes to announce a change.
    const bool announces = subscribed_ && announcesLidChanges(*bus_);
    std::lock_guard guard(lock_);
    announcesLid_ = announces;
    return announces;
}

std::optional<bool> LidRegistryService::isLidClosed() const {
    // The kernel's own file first: a read in this process, where logind's answer costs a round
    // trip through the bus and wakes two other processes, at every poll.
    std::optional<bool> closed = acpiLidClosed(acpiLidFolder_);
    if (!closed && bus_ != nullptr) {
        std::string failure;
        auto value = bus_->property(logind::kService, logind::kManagerPath, logind::kManagerInterface, "LidClosed",
                                    failure);
        if (value && std::holds_alternative<bool>(*value)) closed = std::get<bool>(*value);
    }
    if (closed && lidSwitch_ != nullptr) lidSwitch_->lidObserved(*closed);
    return closed;
}

void LidRegistryService::announce(bool closed) const {
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, handler] : observers_) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
    // After the observers, so that what they set off for the change comes first.
    if (lidSwitch_ != nullptr) lidSwitch_->lidObserved(closed);
}

NotificationObserverToken LidRegistryService::addClamshellStateObserver(NotificationHandler handler) const {
    std::lock_guard guard(lock_);
    std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(handler));
    return {id};
}

void LidRegistryService::removeClamshellStateObserver(NotificationObserverToken token) const {
    std::lock_guard guard(lock_);
    observers_.erase(token.id);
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
