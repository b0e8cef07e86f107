#pragma once

// The records that travel with one external meter reading, from the payload decoder through the
// qualification to telemetry, and the calibration evidence that may apply to it. None of them
// checks itself when built: the payload decoder, the qualification policy and the calibration
// verifier do.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// The QoS of the PUBLISH that carried a reading; its JSON form is the number.
enum class MQTTPowerDeliveryQoS { atLeastOnce = 1, exactlyOnce = 2 };
std::optional<MQTTPowerDeliveryQoS> mqttPowerDeliveryQoS(std::int64_t rawValue);

struct ExternalPowerDeliveryEvidence {
    MQTTPowerDeliveryQoS qos = MQTTPowerDeliveryQoS::atLeastOnce;
    bool retained = false;  // a stored message the broker replayed, not a live one
    std::uint32_t messageExpirySeconds = 0;

    bool operator==(const ExternalPowerDeliveryEvidence&) const = default;
};

struct ExternalPowerReading {
    std::int64_t schemaVersion = 1;
    UUID messageID;
    std::string meterIdentifier;
    std::uint64_t sequence = 0;
    Date capturedAt;  // the meter's time
    double watts = 0;
    ExternalPowerDeliveryEvidence delivery;  // from the PUBLISH, not the payload

    bool operator==(const ExternalPowerReading&) const = default;
};

struct ExternalPowerCalibration {
    std::string meterIdentifier;
    std::string certificateSHA256;  // 64 lower-case hexadecimal characters
    Date calibratedAt;
    Date validUntil;
    double minimumWatts = 0;
    double maximumWatts = 0;
    double absoluteUncertaintyWatts = 0;

    bool operator==(const ExternalPowerCalibration&) const = default;
};

enum class ExternalCalibrationVerification { unverified, userDocumented, independentlyVerified };
ZOLVAT_DECLARE_ENUM_TEXT(ExternalCalibrationVerification)

// A calibration and how far its evidence was verified; only the calibration verifier builds one.
struct VerifiedExternalPowerCalibration {
    ExternalPowerCalibration calibration;
    ExternalCalibrationVerification verification = ExternalCalibrationVerification::userDocumented;

    bool operator==(const VerifiedExternalPowerCalibration&) const = default;
};

struct QualifiedExternalPowerMeasurement {
    TelemetrySample sample;
    std::uint64_t sequence = 0;
    UUID messageID;
    // Present exactly when a calibration applied to the reading.
    std::optional<ExternalCalibrationVerification> calibrationVerification;

    bool operator==(const QualifiedExternalPowerMeasurement&) const = default;
};

ZOLVAT_DECLARE_CODING(MQTTPowerDeliveryQoS)
ZOLVAT_DECLARE_CODING(ExternalPowerDeliveryEvidence)
ZOLVAT_DECLARE_CODING(ExternalPowerReading)
ZOLVAT_DECLARE_CODING(ExternalCalibrationVerification)
ZOLVAT_DECLARE_CODING(ExternalPowerCalibration)

}  // namespace zolvat
