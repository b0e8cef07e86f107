/*
 * Builds comparable descriptions of displays and sensor series, and tells whether two of them
 * differ. Both make functions refuse input that would break their type's invariant, a qualified
 * display that was not read or a series seen twice, and the change functions then compare two
 * finished descriptions.
 */
#include "core/qualification/InProcessTopology.hpp"

#include <algorithm>

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 3> kDisplayChangeNames{"stable", "readableDisplaySetChanged",
                                                              "controlQualificationSetChanged"};

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(InProcessDisplayTopologyChange, kDisplayChangeNames)

std::optional<InProcessDisplayTopology> InProcessDisplayTopology::make(std::set<std::uint64_t> readableDisplayIDs,
                                                                       std::set<std::uint64_t> controlQualifiedDisplayIDs) {
    // std::includes needs both ranges sorted, which std::set guarantees. Readable {1, 2} with
    // qualified {2} passes, {2, 3} is refused, and an empty qualified set is always accepted.
    if (!std::includes(readableDisplayIDs.begin(), readableDisplayIDs.end(), controlQualifiedDisplayIDs.begin(),
                       controlQualifiedDisplayIDs.end())) {
        return std::nullopt;
    }
    return InProcessDisplayTopology{std::move(readableDisplayIDs), std::move(controlQualifiedDisplayIDs)};
}

namespace InProcessDisplayTopologyPolicy {

InProcessDisplayTopologyChange change(const InProcessDisplayTopology& previous, const InProcessDisplayTopology& current) {
    // Tested first because losing a readable display can shrink the qualified set too; that case
    // is reported as readableDisplaySetChanged.
    if (previous.readableDisplayIDs != current.readableDisplayIDs) {
        return InProcessDisplayTopologyChange::readableDisplaySetChanged;
    }
    if (previous.controlQualifiedDisplayIDs != current.controlQualifiedDisplayIDs) {
        return InProcessDisplayTopologyChange::controlQualificationSetChanged;
    }
    return InProcessDisplayTopologyChange::stable;
}

}  // namespace InProcessDisplayTopologyPolicy

std::optional<InProcessSensorTopology> InProcessSensorTopology::make(const std::vector<TelemetrySample>& samples) {
    InProcessSensorTopology topology;
    for (const TelemetrySample& sample : samples) {
        // Only the metric and the channel are kept, so a new reading of the same series is no
        // change. A repeated pair is dropped by the set.
        topology.series.insert(SeriesIdentity{std::string(toString(sample.metric)), sample.channelIdentifier});
    }
    // Fewer series than samples means a pair was repeated: three samples giving two series are
    // refused. An empty batch passes with a count of 0.
    if (topology.series.size() < samples.size()) return std::nullopt;
    topology.seriesCount = static_cast<std::int64_t>(samples.size());
    return topology;
}

namespace InProcessSensorTopologyPolicy {

InProcessSensorTopologyChange change(const InProcessSensorTopology& previous, const InProcessSensorTopology& current) {
    return previous == current ? InProcessSensorTopologyChange::stable : InProcessSensorTopologyChange::seriesSetChanged;
}

}  // namespace InProcessSensorTopologyPolicy

}  // namespace zolvat
