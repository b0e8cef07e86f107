/*
 * Builds a report from raw evidence and restores one from its encoded form, with the same ordering
 * rules both ways. make sorts the telemetry first, because the use scopes and, if none are
 * supplied, the energy estimates are derived from the sorted list; receipts and events are ordered
 * after that. Decoding sorts with the same helpers, then recomputes the use scopes and refuses a
 * document whose stored ones differ. Encoding goes through a table of fields and does no checks of
 * its own.
 */
#include "core/records/ZolvatReport.hpp"

#include <algorithm>
#include <array>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// Listed in the same order as the enumerators of TelemetryUseScope. The CSV export writes these
// names as well, so changing one alters the exported table.
constexpr std::array<std::string_view, 4> kScopeNames{
    "uncharacterizedObservation",
    "localTrendOnlyNoCrossDeviceComparison",
    "uncalibratedSensorTrend",
    "uncertaintyBoundMeasurement",
};

constexpr double kEnergyMaximumGap = EnergyIntegrationPolicy::defaultMaximumGap;

// The canonical upper-case text forms of two UUIDs sort exactly like their bytes, so the bytes
// are compared directly.
template <class T>
void sortByTimeThenID(std::vector<T>& values, Date T::*time) {
    // The member pointer lets one template serve samples and events, whose time members have
    // different names. Entries with equal time and equal id keep their given order, because the
    // sort is stable.
    std::stable_sort(values.begin(), values.end(), [time](const T& a, const T& b) {
        if (a.*time != b.*time) return a.*time < b.*time;
        return a.id < b.id;
    });
}

// Receipts have no second sort key here, so the stable sort is what keeps those with the same end
// time in the order they were given.
template <class T>
void sortByEnd(std::vector<T>& receipts) {
    std::stable_sort(receipts.begin(), receipts.end(), [](const T& a, const T& b) { return a.endedAt < b.endedAt; });
}

void sortEvents(std::vector<PeripheralLifecycleEvent>& events) {
    sortByTimeThenID(events, &PeripheralLifecycleEvent::occurredAt);
}

// Returns at most two estimates, socPower before systemPower. copy_if keeps the order of its
// input, so each series is in time order only because make sorts the telemetry before calling
// this.
std::vector<EnergyEstimate> integrateEnergy(const std::vector<TelemetrySample>& telemetry) {
    std::vector<EnergyEstimate> estimates;
    for (TelemetryMetric metric : {TelemetryMetric::socPower, TelemetryMetric::systemPower}) {
        std::vector<TelemetrySample> series;
        std::copy_if(telemetry.begin(), telemetry.end(), std::back_inserter(series),
                     [metric](const auto& sample) { return sample.metric == metric; });
        // The try block sits inside the loop, so a failure in one metric's series does not cost
        // the report the other's estimate.
        try {
            estimates.push_back(EnergyIntegrationPolicy::integrate(series, kEnergyMaximumGap));
        } catch (const EnergyIntegrationError&) {
            // A series that cannot be integrated is simply absent from the report.
        }
    }
    return estimates;
}

// Appends the member to the decoder's path, so the error names the place in the document that was
// refused.
[[noreturn]] void corrupted(const Decoder& decoder, std::string_view member, std::string description) {
    throw DecodingError(DecodingError::Case::dataCorrupted, decoder.pathAppending(CodingKey::key(member)),
                        std::move(description));
}

const auto kScopeRecordFields = recordFields<TelemetryUseScopeRecord>(
    field("sampleID", &TelemetryUseScopeRecord::sampleID), field("scope", &TelemetryUseScopeRecord::scope));

// This table serves encoding only. Decoding reads the members by hand to check them along the way,
// so a member added here needs a matching line in decode as well.
const auto kZolvatReportFields = recordFields<ZolvatReport>(
    field("version", &ZolvatReport::version), field("generatedAt", &ZolvatReport::generatedAt),
    field("telemetry", &ZolvatReport::telemetry), field("telemetryUseScopes", &ZolvatReport::telemetryUseScopes),
    field("energyEstimates", &ZolvatReport::energyEstimates),
    field("missionReceipts", &ZolvatReport::missionReceipts),
    field("sentinelReceipts", &ZolvatReport::sentinelReceipts),
    field("systemActionReceipts", &ZolvatReport::systemActionReceipts),
    field("peripheralSnapshot", &ZolvatReport::peripheralSnapshot),
    field("peripheralEvents", &ZolvatReport::peripheralEvents));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(TelemetryUseScope, kScopeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(TelemetryUseScope)

TelemetryUseScope telemetryUseScope(const TelemetrySample& sample) {
    switch (sample.accuracy) {
        case TelemetryAccuracy::notCharacterized: return TelemetryUseScope::uncharacterizedObservation;
        case TelemetryAccuracy::systemEstimate: return TelemetryUseScope::localTrendOnlyNoCrossDeviceComparison;
        case TelemetryAccuracy::sensorReading: return TelemetryUseScope::uncalibratedSensorTrend;
        case TelemetryAccuracy::externallyCalibrated: return TelemetryUseScope::uncertaintyBoundMeasurement;
    }
    // Reached only by a value outside the enumerators handled above, which is then treated like an
    // uncharacterized sample.
    return TelemetryUseScope::uncharacterizedObservation;
}

// Gives one record per sample in the same order, duplicates included. Decoding compares whole
// lists, so a change to this mapping makes it refuse reports stored with the old scopes.
std::vector<TelemetryUseScopeRecord> ZolvatReport::deriveUseScopes(const std::vector<TelemetrySample>& samples) {
    std::vector<TelemetryUseScopeRecord> records;
    records.reserve(samples.size());
    for (const auto& sample : samples) records.push_back({sample.id, telemetryUseScope(sample)});
    return records;
}

void ZolvatReport::sortTelemetry(std::vector<TelemetrySample>& samples) {
    sortByTimeThenID(samples, &TelemetrySample::capturedAt);
}

ZolvatReport ZolvatReport::make(Date generatedAt, std::vector<TelemetrySample> telemetry,
                                std::optional<std::vector<EnergyEstimate>> energyEstimates,
                                std::vector<MissionReceipt> missionReceipts,
                                std::vector<SentinelReceipt> sentinelReceipts,
                                std::vector<SentinelSystemActionReceipt> systemActionReceipts,
                                std::optional<PeripheralSnapshot> peripheralSnapshot,
                                std::vector<PeripheralLifecycleEvent> peripheralEvents) {
    ZolvatReport report;
    report.generatedAt = generatedAt;
    sortTelemetry(telemetry);
    report.telemetry = std::move(telemetry);
    // Derived from the sorted member, not from the parameter, which has been moved from by now.
    // The records line up with the samples by position.
    report.telemetryUseScopes = deriveUseScopes(report.telemetry);
    // Only an absent list starts the integration; an empty one is kept as the caller's answer.
    report.energyEstimates = energyEstimates ? std::move(*energyEstimates) : integrateEnergy(report.telemetry);
    sortByEnd(missionReceipts);
    sortByEnd(sentinelReceipts);
    sortByEnd(systemActionReceipts);
    report.missionReceipts = std::move(missionReceipts);
    report.sentinelReceipts = std::move(sentinelReceipts);
    report.systemActionReceipts = std::move(systemActionReceipts);
    report.peripheralSnapshot = std::move(peripheralSnapshot);
    sortEvents(peripheralEvents);
    // Events are sorted oldest first, so cutting at the front keeps the newest: of 600 events the
    // first 88 go. The size test also keeps end() - 512 from pointing before begin() when there
    // are fewer.
    if (peripheralEvents.size() > maximumPeripheralEvents) {
        peripheralEvents.erase(peripheralEvents.begin(), peripheralEvents.end() - maximumPeripheralEvents);
    }
    report.peripheralEvents = std::move(peripheralEvents);
    return report;
}

void Coding<TelemetryUseScopeRecord>::encode(Encoder& encoder, const TelemetryUseScopeRecord& value) {
    kScopeRecordFields.encode(encoder, value);
}
TelemetryUseScopeRecord Coding<TelemetryUseScopeRecord>::decode(const Decoder& decoder) {
    return kScopeRecordFields.decode(decoder);
}

void Coding<ZolvatReport>::encode(Encoder& encoder, const ZolvatReport& value) { kZolvatReportFields.encode(encoder, value); }

ZolvatReport Coding<ZolvatReport>::decode(const Decoder& decoder) {
    ZolvatReport report;
    // The version is checked before any other member is read, so a document of another schema
    // fails for its version and not for some member that differs.
    report.version = decoder.decode<std::int64_t>("version");
    if (report.version != ZolvatReport::currentVersion) {
        corrupted(decoder, "version", "Unsupported Zolvat report schema");
    }
    report.telemetry = decoder.decode<std::vector<TelemetrySample>>("telemetry");
    // Sorting has to precede the comparison below. If samples A (time 2) and B (time 1) are stored
    // as A, B with scopes also in the order A, B, sorting gives B, A and the document is refused.
    ZolvatReport::sortTelemetry(report.telemetry);
    report.telemetryUseScopes = decoder.decode<std::vector<TelemetryUseScopeRecord>>("telemetryUseScopes");
    if (report.telemetryUseScopes != ZolvatReport::deriveUseScopes(report.telemetry)) {
        corrupted(decoder, "telemetryUseScopes", "Telemetry use scopes do not match their samples");
    }
    report.generatedAt = decoder.decode<Date>("generatedAt");
    // Estimates are taken as stored and not integrated again, since make also accepts them from
    // its caller.
    report.energyEstimates = decoder.decode<std::vector<EnergyEstimate>>("energyEstimates");
    report.missionReceipts = decoder.decode<std::vector<MissionReceipt>>("missionReceipts");
    report.sentinelReceipts = decoder.decode<std::vector<SentinelReceipt>>("sentinelReceipts");
    report.systemActionReceipts = decoder.decode<std::vector<SentinelSystemActionReceipt>>("systemActionReceipts");
    sortByEnd(report.missionReceipts);
    sortByEnd(report.sentinelReceipts);
    sortByEnd(report.systemActionReceipts);
    report.peripheralSnapshot = decoder.decodeIfPresent<PeripheralSnapshot>("peripheralSnapshot");
    report.peripheralEvents = decoder.decode<std::vector<PeripheralLifecycleEvent>>("peripheralEvents");
    sortEvents(report.peripheralEvents);

    // Too many events are refused here, while make trims them. Evidence dated exactly at
    // generatedAt still passes, and a snapshot that is too late is reported under peripheralEvents
    // as well.
    bool withinBounds = report.peripheralEvents.size() <= ZolvatReport::maximumPeripheralEvents &&
                        (!report.peripheralSnapshot || report.peripheralSnapshot->capturedAt <= report.generatedAt);
    for (const auto& event : report.peripheralEvents) withinBounds = withinBounds && event.occurredAt <= report.generatedAt;
    if (!withinBounds) corrupted(decoder, "peripheralEvents", "Peripheral evidence is out of bounds");
    return report;
}

}  // namespace zolvat
