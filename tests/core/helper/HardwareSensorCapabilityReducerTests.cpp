/*
 * Checks how evidence is turned into the capability matrix that the helper reports. The starting
 * point is the transport-only matrix: a public brightness assessment may be merged into it, and a
 * sensor snapshot may raise the temperature, fan and power entries. Expected results are mostly
 * compared with that matrix or with the brightness-only result, which shows that nothing else
 * changed. The last test covers the opposite outcome, where a probe shows that the hardware lacks
 * a sensor family.
 */
#include "core/helper/HardwareSensorCapabilityReducer.hpp"

#include <gtest/gtest.h>

#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

using ReducedAvailability = HardwareCapabilityAvailability;
using ReducerSource = HardwareCapabilitySource;
using Rb = HardwareReadbackRequirement;
using Rl = HardwareRollbackRequirement;
using ReducerValidationLevel = HardwareValidationLevel;
namespace Reducer = HardwareSensorCapabilityReducer;

const Date kReducerNow(800'000'000);
// The assessment that is accepted: read-only, from a public API, with verified readback and a
// rollback that is still only required. The refused rows below are variations on it.
const HardwareCapabilityAssessment kReadOnlyBrightness{ReducedAvailability::availableReadOnly, ReducerSource::publicAPI, Rb::verified, Rl::required,
                                                       ReducerValidationLevel::hardwareTested};

TEST(HardwareSensorCapabilityReducerTests, BrightnessIsMergedOnlyWhenAcceptable) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    // With no brightness assessment there is nothing to merge, and the transport matrix comes back
    // unchanged.
    EXPECT_EQ(Reducer::revokingPrivilegedCapabilities(std::nullopt), transport);

    auto merged = Reducer::revokingPrivilegedCapabilities(kReadOnlyBrightness);
    EXPECT_EQ(merged.assessments.at(HardwareCapability::displayBrightness), kReadOnlyBrightness);
    EXPECT_EQ(merged.values.at(HardwareCapability::displayBrightness), ReducedAvailability::availableReadOnly);

    // The first row differs from the accepted assessment only in claiming a verified rollback for
    // a read-only value, the second only in coming from the privileged helper. The last two come
    // from the public API but are not available. Each must leave the matrix equal to the transport
    // one, so neither the value nor the assessment may slip in.
    const HardwareCapabilityAssessment refused[] = {
        {ReducedAvailability::availableReadOnly, ReducerSource::publicAPI, Rb::verified, Rl::verified, ReducerValidationLevel::hardwareTested},
        {ReducedAvailability::availableReadOnly, ReducerSource::privilegedHelper, Rb::verified, Rl::required, ReducerValidationLevel::hardwareTested},
        {ReducedAvailability::unavailable, ReducerSource::publicAPI, Rb::required, Rl::required, ReducerValidationLevel::apiDocumented},
        {ReducedAvailability::helperRequired, ReducerSource::publicAPI, Rb::required, Rl::required, ReducerValidationLevel::apiDocumented},
    };
    for (const auto& assessment : refused) EXPECT_EQ(Reducer::revokingPrivilegedCapabilities(assessment), transport);
    // Controlled brightness is kept when both readback and rollback are verified, the same
    // rollback level that is refused for a read-only value above.
    EXPECT_EQ(Reducer::preservingPublicBrightness(
                  HardwareCapabilityAssessment{ReducedAvailability::availableControlled, ReducerSource::publicAPI, Rb::verified, Rl::verified, ReducerValidationLevel::hardwareTested},
                  transport)
                  .values.at(HardwareCapability::displayBrightness),
              ReducedAvailability::availableControlled);
}

TEST(HardwareSensorCapabilityReducerTests, SnapshotsProveOnlyWhatTheirSamplesShow) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_EQ(Reducer::capabilities(HardwareSensorSnapshot::unavailable(kReducerNow), std::nullopt), transport);

    HardwareSensorSnapshot systemOnly = HardwareSensorSnapshot::unavailable(kReducerNow);
    // A system power sample does not count towards the privileged power entry: the result equals
    // the one that brightness alone gives.
    systemOnly.samples.push_back(helpertest::powerSample(TelemetryMetric::systemPower, kReducerNow));
    EXPECT_EQ(Reducer::capabilities(systemOnly, kReadOnlyBrightness), Reducer::revokingPrivilegedCapabilities(kReadOnlyBrightness));

    auto full = Reducer::capabilities(helpertest::validSnapshot(kReducerNow), kReadOnlyBrightness);
    for (auto capability : {HardwareCapability::numericTemperatures, HardwareCapability::fanTelemetry,
                            HardwareCapability::privilegedPowerSamples}) {
        EXPECT_EQ(full.values.at(capability), ReducedAvailability::availableReadOnly) << toString(capability);
        EXPECT_EQ(full.assessments.at(capability).source, ReducerSource::privilegedHelper);
    }
    // Reading fan speeds raises fan telemetry but not fan policy, which keeps its transport value.
    EXPECT_EQ(full.values.at(HardwareCapability::fanPolicy), transport.values.at(HardwareCapability::fanPolicy));
    EXPECT_EQ(full.assessments.at(HardwareCapability::displayBrightness), kReadOnlyBrightness);
}

// What the helper's sensor read found on a machine read through hwmon and powercap: a family with no
// channel is absent from this hardware, not still waiting for a compatibility test. The Mac's own
// sensor source finding nothing says nothing of the hardware.
TEST(HardwareSensorCapabilityReducerTests, AFamilyTheReadFoundNoneOfIsAbsentFromThisHardware) {
    using State = HardwareSensorProbeState;
    // One row holds what the two probes reported and the three availabilities that must follow.
    // The name is shown by SCOPED_TRACE when a row fails.
    struct Row {
        const char* name;
        State sensorProbe;
        std::optional<std::string> sensorSource;
        State powerProbe;
        ReducedAvailability temperatures;
        ReducedAvailability fans;
        ReducedAvailability power;
    };
    // Read from the transport matrix, so the rows follow it if it changes. The temperature value
    // is used for the fans as well, which holds only while both entries start out equal there.
    const auto waiting = HardwareHelperCapabilities::transportOnly().values.at(HardwareCapability::numericTemperatures);
    const auto waitingPower = HardwareHelperCapabilities::transportOnly().values.at(HardwareCapability::privilegedPowerSamples);
    const Row rows[] = {
        {"hwmon lists no sensor, no powercap", State::unsupportedHardware, std::string(HardwareSensorSource::hwmon),
         State::unsupportedHardware, ReducedAvailability::unsupportedOnCurrentHardware,
         ReducedAvailability::unsupportedOnCurrentHardware, ReducedAvailability::unsupportedOnCurrentHardware},
        {"hwmon lists no sensor, power unread", State::unsupportedHardware, std::string(HardwareSensorSource::hwmon),
         State::unavailable, ReducedAvailability::unsupportedOnCurrentHardware,
         ReducedAvailability::unsupportedOnCurrentHardware, waitingPower},
        {"hwmon could not be read", State::unavailable, std::string(HardwareSensorSource::hwmon), State::unavailable,
         waiting, waiting, waitingPower},
        {"the Mac's own source found nothing", State::unsupportedHardware, std::nullopt, State::unavailable, waiting,
         waiting, waitingPower},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HardwareSensorSnapshot snapshot = HardwareSensorSnapshot::unavailable(kReducerNow);
        // The two backends are judged apart: the powermetrics probe decides power, and the
        // appleSMC probe decides temperatures and fans. In the second row the sensor families
        // become unsupported while power keeps waiting. The first and last rows have the same
        // sensor state, and only the hwmon source makes it count as proof of absence.
        snapshot.probes = {{HardwareSensorBackend::powermetrics, row.powerProbe, kReducerNow, 0, std::nullopt},
                           {HardwareSensorBackend::appleSMC, row.sensorProbe, kReducerNow, 0, row.sensorSource}};
        const auto reduced = Reducer::capabilities(snapshot, std::nullopt);
        EXPECT_EQ(reduced.values.at(HardwareCapability::numericTemperatures), row.temperatures);
        EXPECT_EQ(reduced.values.at(HardwareCapability::fanTelemetry), row.fans);
        EXPECT_EQ(reduced.values.at(HardwareCapability::privilegedPowerSamples), row.power);
    }
}

}  // namespace
}  // namespace zolvat
