#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "core/power/ExternalPowerReading.hpp"

namespace zolvat {

// The one meter whose readings are accepted, and the one topic it publishes on. Unchecked when
// built; the configuration policy validates it.
struct ExternalPowerMQTTSource {
    std::string meterIdentifier;
    std::string topic;

    bool operator==(const ExternalPowerMQTTSource&) const = default;
};
ZOLVAT_DECLARE_CODING(ExternalPowerMQTTSource)

class ExternalPowerMQTTIngressError : public CaseError<ExternalPowerMQTTIngressError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedReplayArchiveSchema, payloadEmpty, payloadTooLarge, invalidJSON, unexpectedFields,
                       invalidSchema, invalidMessageIdentifier, invalidMeterIdentifier, invalidSequence,
                       invalidCaptureDate, invalidWatts, invalidTopic, unexpectedTopic, meterMismatch,
                       corruptReplayArchive, replayArchiveTooLarge, replayArchiveCapacityExceeded,
                       replayArchiveReadBackFailed)
    static constexpr std::string_view textPrefix = "ExternalPowerMQTTIngressError.";
    using CaseError::CaseError;
    static ExternalPowerMQTTIngressError unsupportedReplayArchiveSchema(std::int64_t version) { return {Case::unsupportedReplayArchiveSchema, version}; }
    // The version found, for `unsupportedReplayArchiveSchema`.
    std::int64_t schemaVersion() const { return caseNumber(); }
};

// Strict decoding of a meter publication into a reading. Pure: the capture time and the power
// are judged later by the qualification.
namespace ExternalPowerMQTTPayloadDecoder {

inline constexpr std::size_t maximumPayloadBytes = 4096;
inline constexpr std::size_t maximumTopicBytes = 256;

// The outbound topic rule of the MQTT codec, applied to the configured meter topic.
bool isValidMeterTopic(std::string_view topic);
// 1 to 48 bytes of A-Z, a-z, 0-9, "-" and "_".
bool isValidMeterIdentifier(std::string_view meterIdentifier);

// Throws ExternalPowerMQTTIngressError for the first rule the publication breaks.
ExternalPowerReading decode(const Bytes& payload, std::string_view topic, const ExternalPowerMQTTSource& source,
                            const ExternalPowerDeliveryEvidence& delivery);

}  // namespace ExternalPowerMQTTPayloadDecoder

}  // namespace zolvat
