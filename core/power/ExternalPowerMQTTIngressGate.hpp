#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "base/Bytes.hpp"
#include "base/SerialQueue.hpp"
#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"
#include "core/power/ExternalPowerMeterQualificationPolicy.hpp"

namespace zolvat {

// The content of a replay archive: the last accepted sequence of every meter, and when that
// reading was captured (milliseconds since 1970), which tells a meter's restarted count from a replay.
struct ExternalPowerReplayArchive {
    std::int64_t schemaVersion = 1;
    std::map<std::string, std::uint64_t> lastSequenceByMeter;
    std::map<std::string, std::int64_t> lastCapturedAtByMeter;

    bool operator==(const ExternalPowerReplayArchive&) const = default;
};

// Admits meter publications one at a time against the replay archive on its own queue: decode,
// qualify against the meter's last accepted sequence, record the new sequence on disk, and only
// then hand the measurement back, so an acknowledged reading is always recorded and a replayed one
// is recognised after a restart. The archive is read on every admission, never cached.
class ExternalPowerMQTTIngressGate {
public:
    static constexpr std::size_t maximumArchiveBytes = 16384;
    static constexpr std::size_t maximumMeters = 32;

    // The measurement, or what refused the publication (ExternalPowerMQTTIngressError,
    // ExternalPowerMeterQualificationError, TelemetrySampleError, or a platform error of the write).
    using Result = std::variant<QualifiedExternalPowerMeasurement, std::exception_ptr>;

    // Nothing is read or created until the first admission.
    explicit ExternalPowerMQTTIngressGate(std::filesystem::path replayArchiveURL);

    const std::filesystem::path& replayArchiveURL() const { return replayArchiveURL_; }

    // Runs the admission on the gate's queue and calls `completion` there with its result.
    void admit(Bytes payload, std::string topic, ExternalPowerMQTTSource source, ExternalPowerDeliveryEvidence delivery,
               Date now, std::optional<VerifiedExternalPowerCalibration> calibration,
               std::function<void(Result)> completion);
    // Blocks until every admission submitted so far has finished.
    void waitUntilIdle() { queue_.waitUntilIdle(); }

private:
    QualifiedExternalPowerMeasurement admitOnQueue(const Bytes& payload, const std::string& topic,
                                                   const ExternalPowerMQTTSource& source,
                                                   const ExternalPowerDeliveryEvidence& delivery, Date now,
                                                   const std::optional<VerifiedExternalPowerCalibration>& calibration);
    ExternalPowerReplayArchive loadArchive() const;
    void persistArchive(const ExternalPowerReplayArchive& archive) const;

    const std::filesystem::path replayArchiveURL_;
    SerialQueue queue_;
};

}  // namespace zolvat
