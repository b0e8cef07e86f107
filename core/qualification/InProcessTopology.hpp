#pragma once

// Compact descriptions of the hardware the application saw, so that a qualification session can
// tell when the displays or the privileged sensor series changed under it. Held in memory only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/EnumText.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

struct InProcessDisplayTopology {
    std::set<std::uint64_t> readableDisplayIDs;
    // Always a subset of the readable displays.
    std::set<std::uint64_t> controlQualifiedDisplayIDs;

    // nullopt when a control-qualified display was not read.
    static std::optional<InProcessDisplayTopology> make(std::set<std::uint64_t> readableDisplayIDs,
                                                        std::set<std::uint64_t> controlQualifiedDisplayIDs);

    bool operator==(const InProcessDisplayTopology&) const = default;
};

enum class InProcessDisplayTopologyChange { stable, readableDisplaySetChanged, controlQualificationSetChanged };
ZOLVAT_DECLARE_ENUM_TEXT(InProcessDisplayTopologyChange)

namespace InProcessDisplayTopologyPolicy {
// A change of the readable set wins over a change of the control-qualified set.
InProcessDisplayTopologyChange change(const InProcessDisplayTopology& previous, const InProcessDisplayTopology& current);
}  // namespace InProcessDisplayTopologyPolicy

struct InProcessSensorTopology {
    struct SeriesIdentity {
        std::string metric;  // the metric's raw text
        std::optional<std::string> channelIdentifier;

        auto operator<=>(const SeriesIdentity&) const = default;
        bool operator==(const SeriesIdentity&) const = default;
    };

    std::set<SeriesIdentity> series;
    // Samples in the batch; equal to the number of series.
    std::int64_t seriesCount = 0;

    // nullopt when two samples share a series (same metric and channel, or same metric without one).
    static std::optional<InProcessSensorTopology> make(const std::vector<TelemetrySample>& samples);

    bool operator==(const InProcessSensorTopology&) const = default;
};

enum class InProcessSensorTopologyChange { stable, seriesSetChanged };

namespace InProcessSensorTopologyPolicy {
InProcessSensorTopologyChange change(const InProcessSensorTopology& previous, const InProcessSensorTopology& current);
}  // namespace InProcessSensorTopologyPolicy

}  // namespace zolvat
