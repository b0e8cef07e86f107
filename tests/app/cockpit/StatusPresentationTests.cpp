/*
 * Pins the wording that the status functions give for power source, charging, battery flow, probe
 * results, telemetry cadence and several states, together with the duration text behind the time
 * estimates. Small builders fill in the fields that a case needs, each test passes the results
 * straight to the functions, and the texts are compared whole, so a changed separator, unit or
 * rounding fails here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/cockpit/StatusPresentation.hpp"
#include "core/records/TelemetryBuffer.hpp"
#include "ui/DurationText.hpp"

namespace zolvat {
namespace {

using namespace status;

BatteryElectricalReading batteryReading(double volts, double amperes, double watts, BatteryElectricalDirection direction) {
    BatteryElectricalReading value;
    value.voltageVolts = volts;
    value.reportedCurrentAmperes = amperes;
    value.terminalPowerWatts = watts;
    value.direction = direction;
    return value;
}

// The time defaults to 3600 seconds for cases that look at the rate and confidence; pass it where
// the value text is made from it.
BatteryChargeEstimate estimate(double percentPerHour, double confidence, double secondsToFull = 3600) {
    BatteryChargeEstimate value;
    value.percentPerHour = percentPerHour;
    value.confidence = confidence;
    value.estimatedSecondsToFull = secondsToFull;
    return value;
}

// Sets just the id and metric of each sample, since the cadence test tells its cases apart by
// metric alone. An empty list gives an empty buffer.
TelemetryBuffer bufferWith(std::initializer_list<TelemetryMetric> metrics) {
    TelemetryBuffer buffer(100);
    for (auto metric : metrics) {
        TelemetrySample sample;
        sample.id = UUID::random();
        sample.metric = metric;
        buffer.append(sample);
    }
    return buffer;
}

TEST(StatusPresentationTests, PowerSourcePrefersBatteryOverCharging) {
    EXPECT_EQ(powerSourceTitle(true, true), "On battery");
    EXPECT_EQ(powerSourceTitle(false, true), "Charging");
    EXPECT_EQ(powerSourceTitle(false, false), "Power adapter · not charging");
}

// The second argument is in minutes, the estimate's own time in seconds. 95 minutes reads "1 hr,
// 35 min" while the default 3600 seconds would read "1 hr", so the first expectation tells the two
// sources apart.
TEST(StatusPresentationTests, ChargeValueAndDetailPreferDifferentSources) {
    // Both present: the value is the system's 95 minutes, the detail our observed rate.
    EXPECT_EQ(chargeEstimateValue(true, 95, estimate(12.5, 0.8)), "1 hr, 35 min");
    EXPECT_EQ(chargeEstimateDetail(true, 95, estimate(12.5, 0.8)), "Observed 12.5%/h · evidence 80%");

    // Without a system time the value falls back to the estimate: 7200 seconds are 2 hours, and
    // the zero minutes are left out.
    EXPECT_EQ(chargeEstimateValue(true, std::nullopt, estimate(12, 0.5, 7200)), "2 hr");
    EXPECT_EQ(chargeEstimateDetail(true, std::nullopt, estimate(12, 0.5)), "Observed 12%/h · evidence 50%");
    // 12.25 lies exactly between two one-decimal values and becomes 12.2, not 12.3, while a whole
    // rate such as 12 is shown without a decimal.
    EXPECT_EQ(chargeEstimateDetail(true, std::nullopt, estimate(12.25, 0.5)), "Observed 12.2%/h · evidence 50%");

    EXPECT_EQ(chargeEstimateDetail(true, 30, std::nullopt), "macOS time-to-full estimate");
    EXPECT_EQ(chargeEstimateValue(true, std::nullopt, std::nullopt), "Learning…");
    EXPECT_EQ(chargeEstimateDetail(true, std::nullopt, std::nullopt), "At least 10 minutes and 1% gain required");
    // Not charging wins over both sources, even when both are given.
    EXPECT_EQ(chargeEstimateValue(false, 95, estimate(12, 1)), "Not charging");
    EXPECT_EQ(chargeEstimateDetail(false, 95, estimate(12, 1)), "No active charging session");
}

TEST(StatusPresentationTests, BatteryElectricalTextsDropTheCurrentSign) {
    EXPECT_EQ(batteryPowerValue(std::nullopt), "Unavailable");
    EXPECT_EQ(batteryFlowDetail(std::nullopt), "Requires both public IOKit voltage and current values");
    // The 7 W deliberately differ from 12 V times 2 A, which is 24 W, so the text must come from
    // the reported power and not from a product.
    EXPECT_EQ(batteryPowerValue(batteryReading(12, -2, 7, BatteryElectricalDirection::discharging)), "7.0 W");
    EXPECT_EQ(batteryFlowDetail(batteryReading(12, -2, 24, BatteryElectricalDirection::discharging)),
              "Discharging from battery · 12.0 V · 2.0 A · not adapter input");
    // The direction, not the sign, decides the caption.
    EXPECT_EQ(batteryFlowDetail(batteryReading(12.3, -1.256, 15, BatteryElectricalDirection::charging)),
              "Charging into battery · 12.3 V · 1.26 A · not adapter input");
    // Amperes keep one decimal at least and two at most: 2 gives 2.0, 1.256 gives 1.26 and 0 gives
    // 0.0.
    EXPECT_EQ(batteryFlowDetail(batteryReading(12.3, 0, 0, BatteryElectricalDirection::idle)),
              "Battery electrically idle · 12.3 V · 0.0 A · not adapter input");
}

TEST(StatusPresentationTests, StateCaptions) {
    EXPECT_EQ(guardianTitle(EnergyGuardianState::batteryConservation), "Battery conservation");
    EXPECT_EQ(guardianExplanation(EnergyGuardianState::emergency),
              "Critical thermal pressure. Active sleep prevention is released for safety.");
    EXPECT_EQ(thermalInterpretationTitle(ThermalPressure::fair), "Slightly elevated");
    // The state is built from a bare number instead of an enumerator's name, and it still has to
    // get a caption.
    EXPECT_EQ(thermalInterpretationTitle(static_cast<ThermalPressure>(9)), "Performance reduction reported");
    EXPECT_EQ(presenceTitle(PresenceState::sessionInactive), "Session inactive");
    EXPECT_EQ(roomModeStatusTitle(RoomSilenceRuntimeState::alreadySilent), "Already muted · Zolvat will not unmute it");
}

TEST(StatusPresentationTests, ProbeSummaryShowsOnlyAdmittedCount) {
    using Case = DDCCIExternalProbeState::Case;
    EXPECT_EQ(ddcProbeSummary({Case::admitted, 2}), "2 stable read-only channel(s); control remains locked");
    // The count of 3 must not appear in the text: a refused probe has found displays, but no
    // channel that may be claimed.
    auto refused = ddcProbeSummary({Case::refused, 3});
    EXPECT_EQ(refused, "External displays were found, but identity or read evidence was ambiguous");
    EXPECT_EQ(ddcProbeSummary({Case::idle, 0}), "Not tested; no DDC capability is claimed");
}

TEST(StatusPresentationTests, CadenceNamesHelperTelemetryOnlyForHelperMetrics) {
    // The two flags are separate because they differ for socPower: it makes the summary name the
    // helper, yet it does not count as helper sensor telemetry.
    struct Case { std::initializer_list<TelemetryMetric> metrics; bool helper; bool sensors; };
    const Case cases[] = {
        {{TelemetryMetric::cpuTemperature}, true, true},
        {{TelemetryMetric::fanSpeed}, true, true},
        {{TelemetryMetric::socPower}, true, false},
        {{TelemetryMetric::systemPower, TelemetryMetric::batteryPercent, TelemetryMetric::thermalPressure}, false, false},
        {{}, false, false},
    };
    for (const auto& entry : cases) {
        auto buffer = bufferWith(entry.metrics);
        EXPECT_EQ(hasHelperSensorTelemetry(buffer), entry.sensors);
        // The interval is cut to whole seconds, not rounded: 30.9 reads as 30.
        auto text = telemetryCadenceSummary(buffer, 30.9);
        EXPECT_EQ(text, entry.helper ? "Public macOS signals plus qualified signed-helper telemetry · every 30 seconds · "
                                       "stored on this Mac"
                                     : "Public macOS signals · every 30 seconds · stored on this Mac");
    }
}

TEST(StatusPresentationTests, DurationsHideZeroUnitsAndKeepTwo) {
    EXPECT_EQ(hoursMinutesText(5700), "1 hr, 35 min");
    EXPECT_EQ(hoursMinutesText(600), "10 min");
    // 7259 is 2 hours and 59 seconds; the seconds are dropped rather than rounded up to a minute,
    // and the zero minutes are hidden.
    EXPECT_EQ(hoursMinutesText(7259), "2 hr");
    EXPECT_EQ(hoursMinutesText(59), "0 min");
    // A negative duration is shown as zero, and zero still shows a unit instead of an empty text.
    EXPECT_EQ(hoursMinutesText(-5), "0 min");
    // 3605 is 1 hour, 0 minutes and 5 seconds: the hidden zero minutes do not use up one of the
    // two places, so the seconds show.
    EXPECT_EQ(ui::abbreviatedDurationText(3605, true), "1 hr, 5 sec");
    // 3725 is 1 hour, 2 minutes and 5 seconds: hours and minutes fill both places and the seconds
    // fall away.
    EXPECT_EQ(ui::abbreviatedDurationText(3725, true), "1 hr, 2 min");
}

}  // namespace
}  // namespace zolvat
