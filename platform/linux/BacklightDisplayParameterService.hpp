#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/DisplayParameterService.hpp"

namespace zolvat::platform {

class MessageBus;

// The built-in panel's brightness as the one display-connection service: read from its backlight
// device (/sys/class/backlight/<name>: actual_brightness over max_brightness) and written through
// logind's SetBrightness on this program's session, which needs no root. Where a panel has more
// than one backlight device, the kernel's advice is followed: firmware before platform before raw.
// Without a backlight device there is no service; without logind or a session every write is
// refused.
class BacklightDisplayParameterService final : public DisplayParameterService {
public:
    static constexpr std::uint64_t kPanelRegistryID = 1;

    // `systemBus` may be null.
    BacklightDisplayParameterService(std::filesystem::path backlightFolder, MessageBus* systemBus,
                                     std::optional<std::string> sessionPath);

    std::optional<std::vector<std::uint64_t>> displayConnectionIDs() const override;
    std::optional<double> brightness(std::uint64_t registryID) const override;
    // Out-of-range fractions are held to [0, 1]; a value that is not a number is refused.
    bool setBrightness(std::uint64_t registryID, double value) override;
    // One level of the panel's backlight: 1 / max_brightness.
    std::optional<double> brightnessStep(std::uint64_t registryID) const override;
    // Level 0 of a backlight switches the panel off on most machines.
    std::optional<double> lowestLitBrightness(std::uint64_t registryID) const override { return brightnessStep(registryID); }

private:
    // The panel's backlight device, looked up at each call as drivers may come and go.
    std::optional<std::filesystem::path> panelBacklight() const;

    std::filesystem::path backlightFolder_;
    MessageBus* bus_;
    std::optional<std::string> sessionPath_;
};

}  // namespace zolvat::platform
