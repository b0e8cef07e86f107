#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zolvat::platform {

// The display-connection services of the hardware registry that carry a float "brightness"
// parameter (the built-in panel and other displays the system drives itself), by registry entry
// identifier. Brightness is a fraction of full brightness as the service reports it, unchecked.
class DisplayParameterService {
public:
    virtual ~DisplayParameterService() = default;

    // Every display-connection service, in registry order; nullopt when the lookup fails.
    virtual std::optional<std::vector<std::uint64_t>> displayConnectionIDs() const = 0;
    // The "brightness" parameter; nullopt when the service is gone or the read fails.
    virtual std::optional<double> brightness(std::uint64_t registryID) const = 0;
    // True when the service accepted the write.
    virtual bool setBrightness(std::uint64_t registryID, double value) = 0;
    // The smallest change of the fraction the service can make (one level of a device with
    // levels); none when it takes any fraction or cannot tell.
    virtual std::optional<double> brightnessStep(std::uint64_t) const { return std::nullopt; }
    // The lowest fraction at which the display still gives light, where a lower one switches it
    // off (a backlight's first level); none when every fraction is lit or it cannot tell.
    virtual std::optional<double> lowestLitBrightness(std::uint64_t) const { return std::nullopt; }
};

// Where the system drives no display-connection service itself (any machine but a Mac): there is
// nothing to read or set.
class NoDisplayParameterService final : public DisplayParameterService {
public:
    std::optional<std::vector<std::uint64_t>> displayConnectionIDs() const override {
        return std::vector<std::uint64_t>{};
    }
    std::optional<double> brightness(std::uint64_t) const override { return std::nullopt; }
    bool setBrightness(std::uint64_t, double) override { return false; }
};

}  // namespace zolvat::platform
