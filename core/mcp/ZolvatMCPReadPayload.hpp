#pragma once

#include "core/mcp/ZolvatMCPJSONValue.hpp"
#include "core/records/TelemetryBuffer.hpp"

namespace zolvat {

// Read payloads that the core builds; the controller assembles the others from its own state.
namespace ZolvatMCPReadPayload {

// One object per metric with buffered samples, keyed by the metric's raw name: count, extremes,
// median, p95, the newest capture time, the lowest confidence, the sorted distinct accuracies and
// provenances, and the metric's unit. Empty when nothing is buffered.
ZolvatMCPJSONValue telemetrySummary(const TelemetryBuffer& buffer);

}  // namespace ZolvatMCPReadPayload

}  // namespace zolvat
