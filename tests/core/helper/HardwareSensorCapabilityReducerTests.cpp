#include "core/helper/HardwareSensorCapabilityReducer.hpp"

#include <gtest/gtest.h>

#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using A = HardwareCapabilityAvailability;
using S = HardwareCapabilitySource;
using Rb = HardwareReadbackRequirement;
using Rl = HardwareRollbackRequirement;
using V = HardwareValidationLevel;
namespace Reducer = HardwareSensorCapabilityReducer;

const Date kNow(800'000'000);
const HardwareCapabilityAssessment kReadOnlyBrightness{A::availableReadOnly, S::publicAPI, Rb::verified, Rl::required,
                                                       V::hardwareTested};

TEST(HardwareSensorCapabilityReducerTests, BrightnessIsMergedOnlyWhenAcceptable) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_EQ(Reducer::revokingPrivilegedCapabilities(std::nullopt), transport);

    auto merged = Reducer::revokingPrivilegedCapabilities(kReadOnlyBrightness);
    EXPECT_EQ(merged.assessments.at(HardwareCapability::displayBrightness), kReadOnlyBrightness);
    EXPECT_EQ(merged.values.at(HardwareCapability::displayBrightness), A::availableReadOnly);

    const HardwareCapabilityAssessment refused[] = {
        {A::availableReadOnly, S::publicAPI, Rb::verified, Rl::verified, V::hardwareTested},
        {A::availableReadOnly, S::privilegedHelper, Rb::verified, Rl::required, V::hardwareTested},
        {A::unavailable, S::publicAPI, Rb::required, Rl::required, V::apiDocumented},
        {A::helperRequired, S::publicAPI, Rb::required, Rl::required, V::apiDocumented},
    };
    for (const auto& assessment : refused) EXPECT_EQ(Reducer::revokingPrivilegedCapabilities(assessment), transport);
    EXPECT_EQ(Reducer::preservingPublicBrightness(
                  HardwareCapabilityAssessment{A::availableControlled, S::publicAPI, Rb::verified, Rl::verified, V::hardwareTested},
                  transport)
                  .values.at(HardwareCapability::displayBrightness),
              A::availableControlled);
}

TEST(HardwareSensorCapabilityReducerTests, SnapshotsProveOnlyWhatTheirSamplesShow) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_EQ(Reducer::capabilities(HardwareSensorSnapshot::unavailable(kNow), std::nullopt), transport);

    HardwareSensorSnapshot systemOnly = HardwareSensorSnapshot::unavailable(kNow);
    systemOnly.samples.push_back(helpertest::powerSample(TelemetryMetric::systemPower, kNow));
    EXPECT_EQ(Reducer::capabilities(systemOnly, kReadOnlyBrightness), Reducer::revokingPrivilegedCapabilities(kReadOnlyBrightness));

    auto full = Reducer::capabilities(helpertest::validSnapshot(kNow), kReadOnlyBrightness);
    for (auto capability : {HardwareCapability::numericTemperatures, HardwareCapability::fanTelemetry,
                            HardwareCapability::privilegedPowerSamples}) {
        EXPECT_EQ(full.values.at(capability), A::availableReadOnly) << toString(capability);
        EXPECT_EQ(full.assessments.at(capability).source, S::privilegedHelper);
    }
    EXPECT_EQ(full.values.at(HardwareCapability::fanPolicy), transport.values.at(HardwareCapability::fanPolicy));
    EXPECT_EQ(full.assessments.at(HardwareCapability::displayBrightness), kReadOnlyBrightness);
}

}  // namespace
}  // namespace zolvat
