#pragma once

// Which SMC keys this system reads, on which Mac models, and what a plausible value of each is.
// A fixed table: it describes reads only and never changes at run time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// A closed range: both bounds count as plausible.
struct SMCPlausibleRange {
    double lowerBound = 0;
    double upperBound = 0;

    bool contains(double value) const { return value >= lowerBound && value <= upperBound; }
    bool operator==(const SMCPlausibleRange&) const = default;
};

struct SMCSensorDescriptor {
    std::string key;
    TelemetryMetric metric = TelemetryMetric::cpuTemperature;
    std::string channelIdentifier;
    std::string channelName;
    SMCPlausibleRange plausibleRange;

    bool operator==(const SMCSensorDescriptor&) const = default;
};

namespace SMCReadOnlyCatalog {

// The twenty CPU-then-GPU sensors of "Mac16,1"; empty for every other identifier.
std::vector<SMCSensorDescriptor> temperatureCandidates(std::string_view modelIdentifier);
// Whether the model's fan speeds and recommended limits may be read.
bool isFanTelemetryCandidate(std::string_view modelIdentifier);
// Fans 0...count-1; empty for a model that is no candidate or a count outside 1...8.
std::vector<SMCSensorDescriptor> fanCandidates(std::string_view modelIdentifier, std::int64_t count);

}  // namespace SMCReadOnlyCatalog

}  // namespace zolvat
