#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/PowerSourceService.hpp"

namespace zolvat::platform {

class MessageBus;

// The machine's batteries, one power-source description each, from UPower; from the kernel's
// power-supply folder where UPower cannot be asked. A machine without a battery gives an empty
// list, never nothing: the battery floor then sees mains power, as on a computer without one.
// UPower's property changes are announced to the observers; the kernel's folder announces none.
class LinuxPowerSourceService final : public PowerSourceService {
public:
    // `systemBus` may be null (no system bus); `powerSupplyFolder` is /sys/class/power_supply.
    LinuxPowerSourceService(MessageBus* systemBus, std::filesystem::path powerSupplyFolder);

    std::optional<JSONValue> copyPowerSources() const override;
    NotificationObserverToken addPowerSourceObserver(NotificationHandler changed) override;
    void removePowerSourceObserver(NotificationObserverToken token) override;

    // Nothing when UPower cannot be asked.
    std::optional<JSONValue::Array> upowerSources() const;
    JSONValue::Array powerSupplySources() const;

private:
    void announceChange() const;

    MessageBus* bus_;
    std::filesystem::path powerSupplyFolder_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, NotificationHandler> observers_;
    std::uint64_t nextObserverID_ = 1;
};

}  // namespace zolvat::platform
