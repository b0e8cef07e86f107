#pragma once

// The capability vocabulary of the hardware suite: five capabilities, how far each is available,
// from which source, whether changes must be read back and rolled back, and how well it is
// validated; and the matrix that puts one assessment per capability together.

#include <array>
#include <cstdint>
#include <map>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

enum class HardwareCapability { numericTemperatures, fanTelemetry, fanPolicy, privilegedPowerSamples, displayBrightness };

inline constexpr std::array<HardwareCapability, 5> allHardwareCapabilities = {
    HardwareCapability::numericTemperatures, HardwareCapability::fanTelemetry, HardwareCapability::fanPolicy,
    HardwareCapability::privilegedPowerSamples, HardwareCapability::displayBrightness,
};

enum class HardwareCapabilityAvailability {
    unavailable,
    unsupportedOnCurrentHardware,
    probeRequired,
    helperRequired,
    availableReadOnly,
    availableControlled,
};

enum class HardwareCapabilitySource { none, publicAPI, privilegedHelper, externalMeter };

enum class HardwareReadbackRequirement { notApplicable, required, verified };

enum class HardwareRollbackRequirement { notApplicable, required, verified };

enum class HardwareValidationLevel { notValidated, apiDocumented, hardwareTested, externallyCalibrated };

ZOLVAT_DECLARE_ENUM_TEXT(HardwareCapability)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareCapabilityAvailability)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareCapabilitySource)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareReadbackRequirement)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareRollbackRequirement)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareValidationLevel)

struct HardwareCapabilityAssessment {
    HardwareCapabilityAvailability availability = HardwareCapabilityAvailability::unavailable;
    HardwareCapabilitySource source = HardwareCapabilitySource::none;
    HardwareReadbackRequirement readback = HardwareReadbackRequirement::notApplicable;
    HardwareRollbackRequirement rollback = HardwareRollbackRequirement::notApplicable;
    HardwareValidationLevel validation = HardwareValidationLevel::notValidated;

    bool operator==(const HardwareCapabilityAssessment&) const = default;
};

// The capability matrix. Matrices the system builds keep `values` equal to the availability of
// each assessment; a decoded one stays exactly as read, and only the protocol validator judges it.
struct HardwareHelperCapabilities {
    std::int64_t protocolVersion = 0;
    std::map<HardwareCapability, HardwareCapabilityAvailability> values;
    std::map<HardwareCapability, HardwareCapabilityAssessment> assessments;

    // `values` derived from the assessments.
    static HardwareHelperCapabilities make(std::int64_t protocolVersion,
                                           std::map<HardwareCapability, HardwareCapabilityAssessment> assessments);
    // What the application holds before the hardware helper has answered.
    static const HardwareHelperCapabilities& appOnly();
    // What the hardware helper answers, and the only answer the application accepts.
    static const HardwareHelperCapabilities& transportOnly();

    // A new matrix with that capability's assessment set (added when absent).
    HardwareHelperCapabilities replacing(HardwareCapability capability, HardwareCapabilityAssessment assessment) const;

    bool operator==(const HardwareHelperCapabilities&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareCapability)
ZOLVAT_DECLARE_CODING(HardwareCapabilityAvailability)
ZOLVAT_DECLARE_CODING(HardwareCapabilitySource)
ZOLVAT_DECLARE_CODING(HardwareReadbackRequirement)
ZOLVAT_DECLARE_CODING(HardwareRollbackRequirement)
ZOLVAT_DECLARE_CODING(HardwareValidationLevel)
ZOLVAT_DECLARE_CODING(HardwareCapabilityAssessment)
ZOLVAT_DECLARE_CODING(HardwareHelperCapabilities)

}  // namespace zolvat
