#pragma once

// The record of one read-only qualification pass of the privileged hardware suite: who measured,
// how ready the suite was, what each capability was judged to be, what each sensor backend
// delivered and the topology of what was measured. It is evidence, so its validator refuses a
// receipt whose parts contradict one another.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperDiagnosticReadiness.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/qualification/QualificationDocument.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

struct HardwareQualificationCapability {
    HardwareCapability capability = HardwareCapability::numericTemperatures;
    HardwareCapabilityAvailability availability = HardwareCapabilityAvailability::unavailable;
    HardwareCapabilitySource source = HardwareCapabilitySource::none;
    HardwareReadbackRequirement readback = HardwareReadbackRequirement::notApplicable;
    HardwareRollbackRequirement rollback = HardwareRollbackRequirement::notApplicable;
    HardwareValidationLevel validation = HardwareValidationLevel::notValidated;

    bool operator==(const HardwareQualificationCapability&) const = default;
};

struct HardwareQualificationMetricCount {
    TelemetryMetric metric = TelemetryMetric::cpuTemperature;
    std::int64_t count = 0;

    bool operator==(const HardwareQualificationMetricCount&) const = default;
};

struct HardwareQualificationTopology {
    // Sorted by the metric's raw text when built through `make`.
    std::vector<HardwareQualificationMetricCount> metricSampleCounts;
    std::int64_t fanCount = 0;
    std::int64_t qualifiedCPUTemperatureChannelCount = 0;
    std::int64_t expectedCPUTemperatureChannelCount = 0;
    std::int64_t qualifiedGPUTemperatureChannelCount = 0;
    std::int64_t expectedGPUTemperatureChannelCount = 0;
    std::int64_t readableDisplayCount = 0;
    std::int64_t controlledDisplayCount = 0;

    // Checks nothing; the receipt validator does.
    static HardwareQualificationTopology make(const std::map<TelemetryMetric, std::int64_t>& metricCounts,
                                              std::int64_t fanCount, std::int64_t qualifiedCPUTemperatureChannelCount,
                                              std::int64_t expectedCPUTemperatureChannelCount,
                                              std::int64_t qualifiedGPUTemperatureChannelCount,
                                              std::int64_t expectedGPUTemperatureChannelCount,
                                              std::int64_t readableDisplayCount, std::int64_t controlledDisplayCount);

    bool operator==(const HardwareQualificationTopology&) const = default;
};

struct HardwareQualificationReceipt {
    std::int64_t schemaVersion = 0;
    Date generatedAt;
    std::string machineModelIdentifier;
    std::string operatingSystemVersion;
    std::string applicationBuild;
    std::int64_t helperProtocolVersion = 0;
    std::optional<std::string> helperBuild;
    std::optional<std::int64_t> guardianProtocolVersion;
    std::optional<std::string> guardianBuild;
    HardwareHelperDiagnosticReadiness secureSuiteReadiness = HardwareHelperDiagnosticReadiness::unavailableBuild;
    FanGuardianRecoveryReadState recoveryReadState = FanGuardianRecoveryReadState::notProbed;
    std::vector<HardwareQualificationCapability> capabilities;
    std::vector<HardwareSensorProbeEvidence> backendProbes;
    HardwareQualificationTopology topology;

    bool operator==(const HardwareQualificationReceipt&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareQualificationCapability)
ZOLVAT_DECLARE_CODING(HardwareQualificationMetricCount)
ZOLVAT_DECLARE_CODING(HardwareQualificationTopology)
// The three optional members are left out when absent and read as absent when null.
ZOLVAT_DECLARE_CODING(HardwareQualificationReceipt)

enum class HardwareQualificationReceiptError {
    unsupportedSchema,
    invalidTimestamp,
    invalidIdentity,
    incompleteCapabilitySet,
    incompleteBackendSet,
    invalidCount,
    forbiddenMetric,
    inconsistentBackendEvidence,
    inconsistentTopology,
    inconsistentCapability,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationReceiptError)

// True when the text has 1 to `maximumBytes` UTF-8 bytes and `containsForbidden` finds nothing in it.
bool isBoundedReceiptString(std::string_view text, std::size_t maximumBytes,
                            bool (*containsForbidden)(std::string_view));

namespace HardwareQualificationReceiptPolicy {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr double maximumReceiptAge = 600;
inline constexpr double maximumProbeAge = 600;
inline constexpr std::int64_t maximumCount = 256;

// Whether the backend produces this metric: temperatures and fan speeds come from the SMC, the
// power metrics from powermetrics.
bool isMetric(TelemetryMetric metric, HardwareSensorBackend backend);

// Throws QualificationError<HardwareQualificationReceiptError> for the first rule broken at `now`.
void validate(const HardwareQualificationReceipt& receipt, Date now);

}  // namespace HardwareQualificationReceiptPolicy

namespace HardwareQualificationReceiptEncoder {
// The exported document of a receipt valid at `now`.
Bytes encode(const HardwareQualificationReceipt& receipt, Date now);
}  // namespace HardwareQualificationReceiptEncoder

}  // namespace zolvat
