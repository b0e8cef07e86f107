/*
 * Checks which capabilities are raised above the transport-only baseline by a set of SMC samples.
 * The samples and the envelopes are separate inputs and both have to support a capability;
 * otherwise the result must equal the baseline exactly. Temperature and fan telemetry are judged
 * independently.
 */
#include "core/sensors/SMCSensorCapabilityQualifier.hpp"

#include <gtest/gtest.h>

#include "tests/core/sensors/SensorTestSupport.hpp"

namespace zolvat {
namespace {

using QualifiedCapability = HardwareCapability;
using QualifiedAvailability = HardwareCapabilityAvailability;
using sensortest::mac16TemperatureSamples;
using sensortest::smcSample;

const Date kQualifierNow(800'000'000);
// The full assessment expected for a raised capability: readable through the helper, with no
// readback or rollback involved.
const HardwareCapabilityAssessment kReadOnly{QualifiedAvailability::availableReadOnly, HardwareCapabilitySource::privilegedHelper,
                                             HardwareReadbackRequirement::notApplicable,
                                             HardwareRollbackRequirement::notApplicable,
                                             HardwareValidationLevel::hardwareTested};

TEST(SMCSensorCapabilityQualifierTests, RaisesOnlyWhatTheSamplesProve) {
    const auto& base = HardwareHelperCapabilities::transportOnly();
    auto temperatures = mac16TemperatureSamples(kQualifierNow);
    auto envelope = SMCTemperatureCoveragePolicy::makeEnvelope("Mac16,1", temperatures);
    auto fan = smcSample(TelemetryMetric::fanSpeed, "fan.0", 1500, kQualifierNow);
    auto samples = temperatures;
    samples.push_back(fan);
    // Neither the odd name nor the empty list prevents fan telemetry from being raised below.
    FanHardwareEnvelope fans{"anything", {}};

    auto raised = SMCSensorCapabilityQualifier::qualifiedCapabilities(base, samples, fans, envelope);
    EXPECT_EQ(raised.assessments.at(QualifiedCapability::numericTemperatures), kReadOnly);
    EXPECT_EQ(raised.values.at(QualifiedCapability::fanTelemetry), QualifiedAvailability::availableReadOnly);
    // SMC samples say nothing about power, so that assessment must stay as it was.
    EXPECT_EQ(raised.assessments.at(QualifiedCapability::privilegedPowerSamples), base.assessments.at(QualifiedCapability::privilegedPowerSamples));

    // One missing channel makes coverage incomplete, and the whole temperature capability then
    // stays at the baseline.
    auto missingGPU = temperatures;
    missingGPU.pop_back();
    auto partial = SMCTemperatureCoveragePolicy::makeEnvelope("Mac16,1", missingGPU);
    EXPECT_EQ(SMCSensorCapabilityQualifier::qualifiedCapabilities(base, missingGPU, std::nullopt, partial), base);

    // The envelope passed below is still the complete one. Samples with public API provenance must
    // not qualify on its strength.
    auto publicOnes = temperatures;
    for (auto& sample : publicOnes) {
        sample.provenance = TelemetryProvenance::publicAPI;
        sample.accuracy = TelemetryAccuracy::notCharacterized;
    }
    EXPECT_EQ(SMCSensorCapabilityQualifier::qualifiedCapabilities(base, publicOnes, std::nullopt, envelope), base);

    // A fan sample without a fan envelope raises nothing.
    EXPECT_EQ(SMCSensorCapabilityQualifier::qualifiedCapabilities(base, {fan}, std::nullopt, std::nullopt), base);
    // The reverse case: the envelope is present, but a fan sample without channel identifier and
    // name does not count.
    auto unnamed = fan;
    unnamed.channelIdentifier.reset();
    unnamed.channelName.reset();
    EXPECT_EQ(SMCSensorCapabilityQualifier::qualifiedCapabilities(base, {unnamed}, fans, std::nullopt), base);
}

}  // namespace
}  // namespace zolvat
