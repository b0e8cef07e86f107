#pragma once

// Whether one sensor snapshot proves numeric temperatures and fan telemetry as read-only
// capabilities of the hardware helper.

#include <optional>
#include <vector>

#include "core/fan/FanHardwareEnvelope.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sensors/SMCTemperatureCoveragePolicy.hpp"

namespace zolvat::SMCSensorCapabilityQualifier {

// `base` with the proven capabilities raised; never fails, an unproven capability stays as it was.
HardwareHelperCapabilities qualifiedCapabilities(const HardwareHelperCapabilities& base,
                                                 const std::vector<TelemetrySample>& samples,
                                                 const std::optional<FanHardwareEnvelope>& fanHardware,
                                                 const std::optional<TemperatureHardwareEnvelope>& temperatureHardware);

}  // namespace zolvat::SMCSensorCapabilityQualifier
