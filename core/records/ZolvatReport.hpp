#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/missions/MissionReceipt.hpp"
#include "core/records/EnergyIntegrationPolicy.hpp"
#include "core/records/PeripheralSnapshot.hpp"
#include "core/records/PeripheralTimeline.hpp"
#include "core/records/TelemetrySample.hpp"
#include "core/sentinel/SentinelReceipt.hpp"
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

namespace zolvat {

// How far a sample may be used; one to one with its accuracy.
enum class TelemetryUseScope {
    uncharacterizedObservation,
    localTrendOnlyNoCrossDeviceComparison,
    uncalibratedSensorTrend,
    uncertaintyBoundMeasurement,
};

ZOLVAT_DECLARE_ENUM_TEXT(TelemetryUseScope)

// The scope a sample's accuracy allows.
TelemetryUseScope telemetryUseScope(const TelemetrySample& sample);

struct TelemetryUseScopeRecord {
    UUID sampleID;
    TelemetryUseScope scope = TelemetryUseScope::uncharacterizedObservation;

    bool operator==(const TelemetryUseScopeRecord&) const = default;
};

// The exported evidence document: telemetry with its use scopes, integrated energy, the receipts
// of finished missions, sentinels and system actions, and the peripheral evidence.
struct ZolvatReport {
    static constexpr std::int64_t currentVersion = 9;
    static constexpr std::size_t maximumPeripheralEvents = 512;

    std::int64_t version = currentVersion;
    Date generatedAt;
    std::vector<TelemetrySample> telemetry;  // by capture time, then by id
    std::vector<TelemetryUseScopeRecord> telemetryUseScopes;  // one per sample, same order
    std::vector<EnergyEstimate> energyEstimates;
    std::vector<MissionReceipt> missionReceipts;  // by end, ties in given order
    std::vector<SentinelReceipt> sentinelReceipts;
    std::vector<SentinelSystemActionReceipt> systemActionReceipts;
    std::optional<PeripheralSnapshot> peripheralSnapshot;
    std::vector<PeripheralLifecycleEvent> peripheralEvents;  // by time, then by id; the newest 512

    // Never fails. Without estimates the report integrates its own socPower and systemPower
    // series, leaving out any that cannot be integrated.
    static ZolvatReport make(Date generatedAt, std::vector<TelemetrySample> telemetry,
                             std::optional<std::vector<EnergyEstimate>> energyEstimates,
                             std::vector<MissionReceipt> missionReceipts,
                             std::vector<SentinelReceipt> sentinelReceipts,
                             std::vector<SentinelSystemActionReceipt> systemActionReceipts,
                             std::optional<PeripheralSnapshot> peripheralSnapshot,
                             std::vector<PeripheralLifecycleEvent> peripheralEvents);

    static std::vector<TelemetryUseScopeRecord> deriveUseScopes(const std::vector<TelemetrySample>& samples);
    // Stable: by capture time, then by the id's text.
    static void sortTelemetry(std::vector<TelemetrySample>& samples);

    // "Zolvat Report.json": pretty, sorted keys, ISO-8601 dates in whole seconds, "/" escaped.
    // Throws EncodingError, for instance for a non-finite number.
    std::string jsonData() const;
    // "Zolvat Telemetry.csv": a header and one line per sample, each ended by a line feed.
    std::string telemetryCSV() const;
    static std::string csvRow(const TelemetrySample& sample);

    bool operator==(const ZolvatReport&) const = default;
};

ZOLVAT_DECLARE_CODING(TelemetryUseScope)
ZOLVAT_DECLARE_CODING(TelemetryUseScopeRecord)
// Decoding refuses another version and re-checks the builder's invariants (dataCorrupted).
ZOLVAT_DECLARE_CODING(ZolvatReport)

}  // namespace zolvat
