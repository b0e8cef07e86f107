#pragma once

// The fans of one Mac with their speed ranges, as the sensor qualification observed them.
// Built and decoded without checks: each consumer applies its own rules.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Coding.hpp"

namespace zolvat {

struct FanHardwareEnvelope {
    struct Fan {
        std::int64_t index = 0;
        double minimumRPM = 0;
        double maximumRPM = 0;
        double currentRPM = 0;

        bool operator==(const Fan&) const = default;
    };

    std::string modelIdentifier;
    std::vector<Fan> fans;

    bool operator==(const FanHardwareEnvelope&) const = default;
};

ZOLVAT_DECLARE_CODING(FanHardwareEnvelope::Fan)
ZOLVAT_DECLARE_CODING(FanHardwareEnvelope)

}  // namespace zolvat
