#pragma once

// Derives the capability matrix from a sensor snapshot: which privileged readings are really
// available. Display brightness is measured by the application through public interfaces, so its
// assessment is carried across rather than derived.

#include <optional>

#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"

namespace zolvat::HardwareSensorCapabilityReducer {

// The display-brightness assessment the matrix holds, to carry into the next matrix; none when it
// holds none.
std::optional<HardwareCapabilityAssessment> publicBrightness(const HardwareHelperCapabilities& matrix);

// Power from the powermetrics samples, temperatures and fans from the SMC samples and envelopes,
// then the brightness assessment merged in when acceptable. Never fails.
HardwareHelperCapabilities capabilities(const HardwareSensorSnapshot& snapshot,
                                        const std::optional<HardwareCapabilityAssessment>& publicBrightness);

// `transportOnly` with only the brightness assessment merged in: no privileged capability claimed.
HardwareHelperCapabilities revokingPrivilegedCapabilities(
    const std::optional<HardwareCapabilityAssessment>& publicBrightness);

// The matrix with the display-brightness assessment set, when it is one the application's public
// measurement can produce; otherwise unchanged.
HardwareHelperCapabilities preservingPublicBrightness(const std::optional<HardwareCapabilityAssessment>& publicBrightness,
                                                      const HardwareHelperCapabilities& matrix);

}  // namespace zolvat::HardwareSensorCapabilityReducer
