#pragma once

#include <filesystem>

#include "platform/RegistryService.hpp"

namespace zolvat::platform {

class MessageBus;

// The hardware registry as far as Linux has one: the platform expert with the lid's clamshell
// state. The lid is read afresh at every request from logind's LidClosed (logind announces no
// change of it), or from the ACPI lid button's state file where logind cannot answer. No other
// class has services here.
class LidRegistryService final : public RegistryService {
public:
    // `systemBus` may be null (no system bus); `acpiLidFolder` is /proc/acpi/button/lid.
    LidRegistryService(MessageBus* systemBus, std::filesystem::path acpiLidFolder);

    std::optional<JSONValue> copyProperty(std::string_view serviceClass, std::string_view key) const override;
    std::optional<std::vector<std::optional<JSONValue>>> copyMatchingServicesProperties(
        std::string_view serviceClass) const override;

    // Nothing when no source knows of a lid.
    std::optional<bool> isLidClosed() const;

private:
    MessageBus* bus_;
    std::filesystem::path acpiLidFolder_;
};

}  // namespace zolvat::platform
