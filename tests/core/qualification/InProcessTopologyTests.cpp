/*
 * Checks how display and sensor topologies are built and how two of them are compared. Building
 * can fail, when a controlled display is not readable or a series occurs twice, so the result is
 * optional and has to be unwrapped before a comparison. Comparison works on sets, which makes the
 * order of samples irrelevant.
 */
#include "core/qualification/InProcessTopology.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

using DisplayChange = InProcessDisplayTopologyChange;
using SensorChange = InProcessSensorTopologyChange;

// Only the metric and channel matter for a topology; the other fields keep their defaults.
TelemetrySample topologySample(TelemetryMetric metric, std::optional<std::string> channel) {
    TelemetrySample s;
    s.metric = metric;
    s.channelIdentifier = std::move(channel);
    return s;
}

TEST(InProcessTopologyTests, DisplayTopologyNeedsControlWithinReadable) {
    EXPECT_TRUE(InProcessDisplayTopology::make({1, 2}, {2}).has_value());
    EXPECT_FALSE(InProcessDisplayTopology::make({1, 2}, {3}).has_value());
    EXPECT_TRUE(InProcessDisplayTopology::make({}, {}).has_value());

    const auto previous = *InProcessDisplayTopology::make({1, 2}, {2});
    // Both sets differ from the previous ones here, {1, 2} against {1} and {2} against {}. The
    // readable set is reported first; the control change shows only when the readable set is
    // equal.
    EXPECT_EQ(InProcessDisplayTopologyPolicy::change(previous, *InProcessDisplayTopology::make({1}, {})),
              DisplayChange::readableDisplaySetChanged);
    EXPECT_EQ(InProcessDisplayTopologyPolicy::change(previous, *InProcessDisplayTopology::make({1, 2}, {})),
              DisplayChange::controlQualificationSetChanged);
    EXPECT_EQ(InProcessDisplayTopologyPolicy::change(previous, previous), DisplayChange::stable);
    EXPECT_EQ(toString(DisplayChange::controlQualificationSetChanged), "controlQualificationSetChanged");
}

TEST(InProcessTopologyTests, SensorTopologyCountsDistinctSeries) {
    using M = TelemetryMetric;
    // Two CPU channels and one fan sample without a channel make three series, since a missing
    // channel is an identity of its own.
    const std::vector<TelemetrySample> batch{topologySample(M::cpuTemperature, "PECPU0"), topologySample(M::cpuTemperature, "PECPU1"),
                                             topologySample(M::fanSpeed, std::nullopt)};
    auto topology = InProcessSensorTopology::make(batch);
    ASSERT_TRUE(topology.has_value());
    EXPECT_EQ(topology->seriesCount, 3);
    EXPECT_EQ(topology->series.count({"fanSpeed", std::nullopt}), 1u);

    // Two samples without a channel for the same metric are duplicates, which refuses the whole
    // batch instead of merging them.
    EXPECT_FALSE(InProcessSensorTopology::make({topologySample(M::fanSpeed, std::nullopt), topologySample(M::fanSpeed, std::nullopt)}));
    // An empty batch is a valid topology with no series, unlike the refused duplicate batch.
    EXPECT_EQ(InProcessSensorTopology::make({})->seriesCount, 0);

    const std::vector<TelemetrySample> reordered{batch[2], batch[0], batch[1]};
    EXPECT_EQ(InProcessSensorTopologyPolicy::change(*topology, *InProcessSensorTopology::make(reordered)),
              SensorChange::stable);
    // A channel that appears where there was none is another series.
    const std::vector<TelemetrySample> channelled{batch[0], batch[1], topologySample(M::fanSpeed, "F0")};
    EXPECT_EQ(InProcessSensorTopologyPolicy::change(*topology, *InProcessSensorTopology::make(channelled)),
              SensorChange::seriesSetChanged);
}

}  // namespace
}  // namespace zolvat
