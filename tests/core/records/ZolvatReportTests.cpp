/*
 * Checks how a report is assembled from unsorted inputs and which stored reports are accepted when
 * decoded. Building sorts each list, derives a use scope for each telemetry sample, integrates
 * energy when no estimates are supplied and trims old peripheral events. Decoding is stricter: it
 * verifies the version, the scopes and the bounds on peripheral evidence, and names the offending
 * member in the coding path. Tests of refusal therefore either build a report the builder lets
 * through or edit exported JSON by hand.
 */
#include "core/records/ZolvatReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using ReportMetric = TelemetryMetric;
using ReportProvenance = TelemetryProvenance;
using ReportAccuracy = TelemetryAccuracy;

// The date strategy has to match the export, which writes whole seconds; the round trips below use
// whole-second dates because a fraction would be lost and break equality.
const JSONDecoder kReportDecoder{{.dateStrategy = DateCodingStrategy::iso8601}, {}};

UUID reportUUID(std::string_view text) { return *UUID::fromString(text); }

// The default identifier is evaluated anew on each call, so samples made without one get distinct
// random identifiers. Tests that depend on the order of ties must pass their own.
TelemetrySample reportSample(double at, ReportMetric metric = ReportMetric::systemPower, double value = 10,
                       std::optional<std::string> channel = std::nullopt, UUID id = UUID::random()) {
    return TelemetrySample::make({.id = id,
                                  .metric = metric,
                                  .value = value,
                                  .capturedAt = Date(at),
                                  .provenance = ReportProvenance::privilegedSensor,
                                  .accuracy = ReportAccuracy::sensorReading,
                                  .confidence = 1,
                                  .channelIdentifier = std::move(channel)});
}

// Start and outcome are fixed, leaving the end date as the one value that sorting can act on; the
// name merely tells ties apart.
MissionReceipt receipt(const char* name, double endedAt) {
    return MissionReceipt::make(UUID::random(), UUID::random(), name, MissionOutcome::completed, Date(0),
                                Date(endedAt), std::nullopt);
}

PeripheralLifecycleEvent lifecycleEvent(double at, UUID id = UUID::random()) {
    return PeripheralLifecycleEvent{id, PeripheralKind::usb, PeripheralLifecycleChange::attached, 1, 2, Date(at),
                                    std::nullopt};
}

// Leaves sentinel and system action receipts empty. The default for estimates is nullopt, which
// asks the builder to integrate energy itself, whereas an empty vector means there are none.
ZolvatReport build(Date generatedAt, std::vector<TelemetrySample> telemetry = {},
                   std::optional<std::vector<EnergyEstimate>> estimates = std::nullopt,
                   std::vector<MissionReceipt> missionReceipts = {},
                   std::optional<PeripheralSnapshot> snapshot = std::nullopt,
                   std::vector<PeripheralLifecycleEvent> events = {}) {
    return ZolvatReport::make(generatedAt, std::move(telemetry), std::move(estimates), std::move(missionReceipts), {},
                              {}, std::move(snapshot), std::move(events));
}

// Returns the description so that callers can compare it, and fills the path only when a pointer
// is given. If decoding succeeds it records a failure and returns an empty string, and an
// exception of another type passes through to the test.
std::string dataCorruptedDescription(const std::string& json, CodingPath* path = nullptr) {
    try {
        kReportDecoder.decode<ZolvatReport>(json);
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Case::dataCorrupted);
        if (path) *path = error.codingPath();
        return error.debugDescription();
    }
    ADD_FAILURE() << "decoded";
    return {};
}

TEST(ZolvatReportTest, BuildsFromNoInput) {
    auto report = build(Date(1000));
    EXPECT_EQ(report.version, 9);
    EXPECT_EQ(report.generatedAt, Date(1000));
    EXPECT_TRUE(report.telemetry.empty() && report.telemetryUseScopes.empty() && report.energyEstimates.empty());
    EXPECT_TRUE(report.missionReceipts.empty() && report.sentinelReceipts.empty() &&
                report.systemActionReceipts.empty() && report.peripheralEvents.empty());
    EXPECT_EQ(report.peripheralSnapshot, std::nullopt);
}

TEST(ZolvatReportTest, SortsTelemetryByTimeThenIdentifierTextWithMatchingScopes) {
    // Both samples share time 5, so the identifier decides, and '9' comes before 'A' in the text.
    // The later variables are named after their place or their rating, not their position in the
    // input.
    auto a = reportSample(5, ReportMetric::cpuTemperature, 50, std::nullopt, reportUUID("A0000000-0000-0000-0000-000000000000"));
    auto nine = reportSample(5, ReportMetric::cpuTemperature, 50, std::nullopt, reportUUID("90000000-0000-0000-0000-000000000000"));
    auto early = TelemetrySample::make({.id = UUID::random(),
                                        .metric = ReportMetric::batteryPercent,
                                        .value = 80,
                                        .capturedAt = Date(1),
                                        .provenance = ReportProvenance::systemCounter,
                                        .accuracy = ReportAccuracy::systemEstimate,
                                        .confidence = 1});
    auto unrated = TelemetrySample::make({.id = UUID::random(),
                                          .metric = ReportMetric::batteryPercent,
                                          .value = 80,
                                          .capturedAt = Date(9),
                                          .provenance = ReportProvenance::publicAPI,
                                          .accuracy = ReportAccuracy::notCharacterized,
                                          .confidence = 1});
    auto metered = TelemetrySample::make({.id = UUID::random(),
                                          .metric = ReportMetric::systemPower,
                                          .value = 8,
                                          .capturedAt = Date(7),
                                          .provenance = ReportProvenance::externalMeter,
                                          .accuracy = ReportAccuracy::externallyCalibrated,
                                          .confidence = 1,
                                          .absoluteUncertainty = 0.1,
                                          .calibrationReference = std::string(64, 'c')});
    // The input times are 9, 5, 7, 5 and 1, so both the time order and the tie at 5 have to be
    // resolved by the builder.
    auto report = build(Date(10), {unrated, a, metered, nine, early});
    EXPECT_EQ(report.telemetry, (std::vector<TelemetrySample>{early, nine, a, metered, unrated}));
    // Scopes run parallel to the sorted telemetry, index by index, and each repeats the identifier
    // of its sample.
    const std::vector<TelemetryUseScopeRecord> scopes{
        {early.id, TelemetryUseScope::localTrendOnlyNoCrossDeviceComparison},
        {nine.id, TelemetryUseScope::uncalibratedSensorTrend},
        {a.id, TelemetryUseScope::uncalibratedSensorTrend},
        {metered.id, TelemetryUseScope::uncertaintyBoundMeasurement},
        {unrated.id, TelemetryUseScope::uncharacterizedObservation},
    };
    EXPECT_EQ(report.telemetryUseScopes, scopes);
}

TEST(ZolvatReportTest, IntegratesItsOwnEnergyOnlyWhenNoneIsGiven) {
    const std::vector<TelemetrySample> telemetry{
        reportSample(0, ReportMetric::systemPower, 10), reportSample(60, ReportMetric::systemPower, 20),
        reportSample(0, ReportMetric::socPower, 4, "cpu"), reportSample(60, ReportMetric::socPower, 4, "gpu"),  // two channels
    };
    auto report = build(Date(100), telemetry);
    // The systemPower pair spans 60 seconds on one channel and gives an estimate. The socPower
    // samples lie on different channels, one each, so neither channel has an interval to integrate
    // over.
    ASSERT_EQ(report.energyEstimates.size(), 1u);
    EXPECT_EQ(report.energyEstimates[0].metric, ReportMetric::systemPower);

    auto both = build(Date(100), {reportSample(0, ReportMetric::systemPower), reportSample(60, ReportMetric::systemPower),
                                  reportSample(0, ReportMetric::socPower), reportSample(60, ReportMetric::socPower)});
    // With no channel given, the two socPower samples belong together and yield a second estimate.
    // It comes first although its samples were passed last, so estimates do not follow input
    // order.
    ASSERT_EQ(both.energyEstimates.size(), 2u);
    EXPECT_EQ(both.energyEstimates[0].metric, ReportMetric::socPower);
    EXPECT_EQ(both.energyEstimates[1].metric, ReportMetric::systemPower);

    // The same telemetry gives no estimates here, because a supplied list is kept as it is even
    // when it is empty.
    EXPECT_TRUE(build(Date(100), telemetry, std::vector<EnergyEstimate>{}).energyEstimates.empty());
}

TEST(ZolvatReportTest, OrdersReceiptsStablyByTheirEnd) {
    auto late = receipt("late", 50);
    auto first = receipt("first tie", 20);
    auto second = receipt("second tie", 20);
    auto early = receipt("early", 10);
    auto report = build(Date(100), {}, std::nullopt, {late, first, second, early});
    // The two receipts ending at 20 keep their input order. Their identifiers are random, so a tie
    // broken by identifier would make this check fail now and then.
    EXPECT_EQ(report.missionReceipts, (std::vector<MissionReceipt>{early, first, second, late}));

    auto plan = testing::sentinelPlan(UUID::random(), Date(0));
    auto lateSentinel = testing::verifiedReceipt(plan, Date(90));
    auto earlySentinel = testing::verifiedReceipt(plan, Date(30));
    // Each action receipt is made from its own sentinel receipt and dated five seconds later, so
    // both lists have to be reversed by the builder.
    auto lateAction = testing::confirmedSystemActionReceipt(lateSentinel, Date(95));
    auto earlyAction = testing::confirmedSystemActionReceipt(earlySentinel, Date(35));
    auto withSentinels =
        ZolvatReport::make(Date(200), {}, {}, {}, {lateSentinel, earlySentinel}, {lateAction, earlyAction}, {}, {});
    EXPECT_EQ(withSentinels.sentinelReceipts, (std::vector<SentinelReceipt>{earlySentinel, lateSentinel}));
    EXPECT_EQ(withSentinels.systemActionReceipts, (std::vector<SentinelSystemActionReceipt>{earlyAction, lateAction}));
}

TEST(ZolvatReportTest, KeepsTheNewest512PeripheralEventsOldestFirst) {
    std::vector<PeripheralLifecycleEvent> events;
    for (int i = 0; i < 600; ++i) events.push_back(lifecycleEvent(i));
    // A fixed seed gives the same shuffle on each run with a given library, so a failure can be
    // repeated.
    std::shuffle(events.begin(), events.end(), std::mt19937(7));
    // The builder does not check bounds: an event after the report's date stays.
    auto report = build(Date(500), {}, std::nullopt, {}, std::nullopt, events);
    ASSERT_EQ(report.peripheralEvents.size(), 512u);
    // Of the events at 0 to 599 the oldest 600 - 512 = 88 are dropped, which leaves 88 as the
    // first and 599 as the last.
    EXPECT_EQ(report.peripheralEvents.front().occurredAt, Date(88));
    EXPECT_EQ(report.peripheralEvents.back().occurredAt, Date(599));
    EXPECT_TRUE(std::is_sorted(report.peripheralEvents.begin(), report.peripheralEvents.end(),
                               [](const auto& a, const auto& b) { return a.occurredAt < b.occurredAt; }));

    // At equal times events are ordered by identifier, as telemetry is, so the input order of the
    // tie is not kept.
    auto tieB = lifecycleEvent(1, reportUUID("B0000000-0000-0000-0000-000000000000"));
    auto tie0 = lifecycleEvent(1, reportUUID("00000000-0000-0000-0000-000000000001"));
    auto tied = build(Date(5), {}, std::nullopt, {}, std::nullopt, {tieB, tie0});
    EXPECT_EQ(tied.peripheralEvents, (std::vector<PeripheralLifecycleEvent>{tie0, tieB}));
}

TEST(ZolvatReportTest, DecodesWhatItExports) {
    std::vector<PeripheralObservation> observations;
    // The snapshot gets one observation for each known kind, so a kind added to the list is
    // covered here without an edit.
    for (auto kind : allPeripheralKinds) {
        observations.push_back(PeripheralObservation::make(kind, PeripheralObservationState::observed, 1));
    }
    auto plan = testing::sentinelPlan(UUID::random(), Date(0));
    auto sentinel = testing::verifiedReceipt(plan, Date(40));
    // Telemetry and events go in unsorted, but the builder has already sorted them when the report
    // is exported, so the decoded copy can be compared for full equality.
    auto report = ZolvatReport::make(Date(100), {reportSample(10), reportSample(70), reportSample(30, ReportMetric::socPower)}, std::nullopt,
                                     {receipt("render", 50)}, {sentinel},
                                     {testing::confirmedSystemActionReceipt(sentinel, Date(41))},
                                     PeripheralSnapshot::make(Date(90), observations), {lifecycleEvent(80), lifecycleEvent(20)});
    EXPECT_EQ(kReportDecoder.decode<ZolvatReport>(report.jsonData()), report);

    auto withoutSnapshot = build(Date(100));
    EXPECT_EQ(kReportDecoder.decode<ZolvatReport>(withoutSnapshot.jsonData()), withoutSnapshot);
    auto value = parseJSON(withoutSnapshot.jsonData());
    // An explicit null has to read the same as an absent snapshot, and an unknown member must be
    // ignored.
    value.asObject().set("peripheralSnapshot", nullptr);
    value.asObject().set("unknownMember", 1);
    EXPECT_EQ(decodeFromJSONValue<ZolvatReport>(value, kReportDecoder.options), withoutSnapshot);
}

TEST(ZolvatReportTest, DecodingRefusesBrokenInvariants) {
    CodingPath path;
    // 8 and 10 are the neighbours of the supported version 9, so older and newer documents are
    // both refused.
    for (int version : {8, 10}) {
        // Refused before any other member is read.
        EXPECT_EQ(dataCorruptedDescription(R"({"version":)" + std::to_string(version) + "}", &path),
                  "Unsupported Zolvat report schema");
        EXPECT_EQ(path, CodingPath{CodingKey::key("version")});
    }

    // Samples stored in reverse time order with scopes that follow the stored order.
    auto sorted = build(Date(100), {reportSample(10, ReportMetric::cpuTemperature, 50), reportSample(20, ReportMetric::batteryPercent, 50)});
    auto reversedValue = parseJSON(sorted.jsonData());
    // These references point into reversedValue, so the reversals below change the document in
    // place; replacing either member while they are in use would leave them dangling.
    auto& telemetry = reversedValue.asObject().find("telemetry")->asArray();
    auto& scopes = reversedValue.asObject().find("telemetryUseScopes")->asArray();
    std::reverse(telemetry.begin(), telemetry.end());
    std::reverse(scopes.begin(), scopes.end());
    // Although each stored scope still lines up with its stored sample, the decoder sorts the
    // telemetry first and compares the scopes with that order, so the reversed scopes no longer
    // match.
    EXPECT_EQ(dataCorruptedDescription(writeJSON(reversedValue), &path),
              "Telemetry use scopes do not match their samples");
    EXPECT_EQ(path, CodingPath{CodingKey::key("telemetryUseScopes")});
    // Telemetry stored out of order with scopes in sorted order is fine.
    std::reverse(scopes.begin(), scopes.end());
    EXPECT_EQ(kReportDecoder.decode<ZolvatReport>(writeJSON(reversedValue)), sorted);

    std::vector<PeripheralLifecycleEvent> many;
    // 513 is one more than the limit of 512. The report is dated 1000, later than the last event
    // at 512, so the count is the one bound broken.
    for (int i = 0; i < 513; ++i) many.push_back(lifecycleEvent(i));
    auto tooMany = parseJSON(build(Date(1000)).jsonData());
    // The events are set in the JSON directly because the builder would trim the list to 512 and
    // hide the fault.
    tooMany.asObject().set("peripheralEvents", encodeToJSONValue(many, kReportDecoder.options));
    std::vector<PeripheralObservation> observations;
    for (auto kind : allPeripheralKinds) {
        observations.push_back(PeripheralObservation::make(kind, PeripheralObservationState::unsupported, {}));
    }
    // The three documents break one bound each: too many events, an event at 101 in a report dated
    // 100, and a snapshot at 101 in a report dated 100.
    const std::string outOfBounds[] = {
        writeJSON(tooMany),
        build(Date(100), {}, std::nullopt, {}, std::nullopt, {lifecycleEvent(101)}).jsonData(),
        build(Date(100), {}, std::nullopt, {}, PeripheralSnapshot::make(Date(101), observations)).jsonData(),
    };
    for (const auto& json : outOfBounds) {
        EXPECT_EQ(dataCorruptedDescription(json, &path), "Peripheral evidence is out of bounds");
        // The path names peripheralEvents in all three cases, even when the snapshot is what lies
        // out of bounds.
        EXPECT_EQ(path, CodingPath{CodingKey::key("peripheralEvents")});
    }
    // The date bound is inclusive: an event at exactly the report's own time of 100 is accepted.
    EXPECT_NO_THROW(kReportDecoder.decode<ZolvatReport>(
        build(Date(100), {}, std::nullopt, {}, std::nullopt, {lifecycleEvent(100)}).jsonData()));

    auto missing = parseJSON(build(Date(100)).jsonData());
    // Estimates may be left out when building a report but not in a stored one; decoding does not
    // fall back to integrating them from the telemetry.
    missing.asObject().erase("energyEstimates");
    EXPECT_THROW(decodeFromJSONValue<ZolvatReport>(missing, kReportDecoder.options), DecodingError);
}

}  // namespace
}  // namespace zolvat
