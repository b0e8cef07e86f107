#pragma once

#include <filesystem>
#include <optional>

#include "platform/PowerSourceService.hpp"

namespace zolvat::platform {

class MessageBus;

// The machine's batteries, one power-source description each, from UPower; from the kernel's
// power-supply folder where UPower cannot be asked. A machine without a battery gives an empty
// list, never nothing: the battery floor then sees mains power, as on a computer without one.
class LinuxPowerSourceService final : public PowerSourceService {
public:
    // `systemBus` may be null (no system bus); `powerSupplyFolder` is /sys/class/power_supply.
    LinuxPowerSourceService(MessageBus* systemBus, std::filesystem::path powerSupplyFolder);

    std::optional<JSONValue> copyPowerSources() const override;

    // Nothing when UPower cannot be asked.
    std::optional<JSONValue::Array> upowerSources() const;
    JSONValue::Array powerSupplySources() const;

private:
    MessageBus* bus_;
    std::filesystem::path powerSupplyFolder_;
};

}  // namespace zolvat::platform
