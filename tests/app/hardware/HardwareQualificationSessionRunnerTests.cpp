/*
 * Checks how the runner admits sensor topologies during a qualification session. While a session
 * collects, the first admitted topology is stored and later ones are compared with it; a different
 * one fails the session and clears what was stored. Outside a session a topology is admitted
 * without being stored. The fixture is both the runner's host and the owner of the observables it
 * is given.
 */
#include "app/hardware/HardwareQualificationSessionRunner.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"

namespace zolvat {
namespace {

// The runner alone: its passes never run here, so its host only has to exist.
struct SessionRunnerTest : ::testing::Test, HardwareQualificationSessionRunner::Host {
    using Runner = HardwareQualificationSessionRunner;
    // The loop takes its time from this clock, and the runner receives the loop and the
    // observables, so all of these are declared before it and destroyed after it.
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    Observable<std::optional<HardwareQualificationSession>> session;
    Observable<std::optional<InProcessSensorTopology>> topology;
    Observable<std::optional<Runner::ServiceInstancePair>> instances;
    Observable<std::optional<HardwareHelperDiagnosticSnapshot>> diagnosticSnapshot;
    Observable<HardwareHelperCapabilities> capabilities{HardwareHelperCapabilities::appOnly()};
    Observable<std::vector<HardwareSensorProbeEvidence>> sensorProbes;
    Observable<std::optional<TemperatureHardwareEnvelope>> temperatureHardware;
    Observable<std::optional<FanHardwareEnvelope>> fanHardware;
    Observable<Runner::MetricCounts> metricCounts;
    Observable<int> readableDisplays{0};
    Observable<int> controlledDisplays{0};
    Runner runner{loop,
                  *this,
                  [](std::string_view) -> std::optional<std::string> { return "Mac16,1"; },
                  {session, topology, instances},
                  {diagnosticSnapshot, capabilities, sensorProbes, temperatureHardware, fanHardware, metricCounts,
                   readableDisplays, controlledDisplays}};

    void captureServiceInstances(HardwareServiceHandshake::InstanceCapture) override {}
    void sampleSensors(std::function<void(bool)>) override {}
    HardwareHelperDiagnosticSnapshot rediagnose(const HardwareHelperDiagnosticSnapshot& stored, Date) const override {
        return stored;
    }
    void refreshDiagnostics() override {}

    // Dropping samples from the end gives a topology with fewer series: 0 keeps all 23, 1 leaves
    // 22 and so counts as a change. The count must not exceed the number of samples, or the
    // subtraction wraps.
    std::optional<InProcessSensorTopology> topologyOf(std::size_t droppedSeries) const {
        auto samples = helpertest::validSnapshot(clock.now()).samples;
        samples.resize(samples.size() - droppedSeries);
        return InProcessSensorTopology::make(samples);
    }
};

TEST_F(SessionRunnerTest, TheFirstPassFixesTheTopologyAndAnotherOneFailsTheSession) {
    const auto first = topologyOf(0);
    const auto changed = topologyOf(1);
    ASSERT_TRUE(first && changed);
    // Without a collecting session nothing is fixed; a snapshot without a topology is never kept.
    EXPECT_TRUE(runner.admitSensorTopology(first));
    EXPECT_FALSE(topology.value());
    EXPECT_FALSE(runner.admitSensorTopology(std::nullopt));

    session = HardwareQualificationSessionPolicy::start(UUID::random(), clock.now());
    EXPECT_TRUE(runner.admitSensorTopology(first));
    ASSERT_TRUE(topology.value());
    EXPECT_EQ(topology.value()->seriesCount, 23);
    EXPECT_TRUE(runner.admitSensorTopology(first));
    // The refusal does more than return false: it also ends the session with a reason and drops
    // the fixed topology.
    EXPECT_FALSE(runner.admitSensorTopology(changed));
    EXPECT_EQ(session.value()->failure, HardwareQualificationSessionFailure::topologyChanged);
    EXPECT_FALSE(topology.value());
}

}  // namespace
}  // namespace zolvat
