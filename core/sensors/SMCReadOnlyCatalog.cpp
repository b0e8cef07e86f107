/*
 * Answers which SMC keys may be read for a Mac model by building sensor descriptors from fixed
 * tables. Temperatures are tied to one exact model, while fans are open to a short list of names
 * and a numeric range of generic identifiers. An unsupported model or fan count gives an empty
 * list and not an error, so callers can simply loop over the result.
 */
#include "core/sensors/SMCReadOnlyCatalog.hpp"

#include <array>
#include <charconv>
#include <set>

namespace zolvat {

namespace {

// Position matters: the first key becomes "temperature.cpu.0" with the name "CPU sensor 1".
// Inserting or reordering keys shifts the identifiers of those after it.
constexpr std::array<std::string_view, 12> kCPUTemperatureKeys{
    "Te05", "Te0S", "Te09", "Te0H", "Tp01", "Tp05", "Tp09", "Tp0D", "Tp0V", "Tp0Y", "Tp0b", "Tp0e",
};
constexpr std::array<std::string_view, 8> kGPUTemperatureKeys{
    "Tg0G", "Tg0H", "Tg0K", "Tg0L", "Tg0d", "Tg0e", "Tg0j", "Tg0k",
};
constexpr SMCPlausibleRange kTemperatureRange{5.0, 110.0};
constexpr SMCPlausibleRange kFanSpeedRange{0.0, 20000.0};
constexpr std::string_view kTemperatureModel = "Mac16,1";
constexpr std::size_t kMaximumGenericIdentifierBytes = 24;
constexpr std::int64_t kMaximumCatalogFanCount = 8;

// A decimal piece of digits only (no sign, no space); nullopt when empty, foreign or too large.
std::optional<std::int64_t> decimalPiece(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    // from_chars would accept a leading minus sign, so anything but digits is refused beforehand.
    // After that, its error result catches numbers too large for 64 bits.
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// "Mac" followed by <13...17>,<1...32>: the newer generic identifiers.
bool isGenericFanModel(std::string_view identifier) {
    // The prefix match also guarantees at least three characters, which substr(3) below needs in
    // order not to throw.
    if (identifier.size() > kMaximumGenericIdentifierBytes || identifier.substr(0, 3) != "Mac") return false;
    std::string_view rest = identifier.substr(3);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos || rest.find(',', comma + 1) != std::string_view::npos) return false;
    auto major = decimalPiece(rest.substr(0, comma));
    auto minor = decimalPiece(rest.substr(comma + 1));
    if (!major || !minor) return false;
    // "Mac16,1" splits into 16 and 1 and passes; "Mac12,1" fails on the major number.
    // "MacBookPro18,1" never gets this far, since "BookPro18" is not a number, so such names need
    // the explicit list.
    return *major >= 13 && *major <= 17 && *minor >= 1 && *minor <= 32;
}

}  // namespace

std::vector<SMCSensorDescriptor> SMCReadOnlyCatalog::temperatureCandidates(std::string_view modelIdentifier) {
    if (modelIdentifier != kTemperatureModel) return {};
    std::vector<SMCSensorDescriptor> candidates;
    candidates.reserve(kCPUTemperatureKeys.size() + kGPUTemperatureKeys.size());
    for (std::size_t i = 0; i < kCPUTemperatureKeys.size(); ++i) {
        candidates.push_back({std::string(kCPUTemperatureKeys[i]), TelemetryMetric::cpuTemperature,
                              "temperature.cpu." + std::to_string(i), "CPU sensor " + std::to_string(i + 1),
                              kTemperatureRange});
    }
    for (std::size_t i = 0; i < kGPUTemperatureKeys.size(); ++i) {
        candidates.push_back({std::string(kGPUTemperatureKeys[i]), TelemetryMetric::gpuTemperature,
                              "temperature.gpu." + std::to_string(i), "GPU sensor " + std::to_string(i + 1),
                              kTemperatureRange});
    }
    return candidates;
}

bool SMCReadOnlyCatalog::isFanTelemetryCandidate(std::string_view modelIdentifier) {
    // The transparent comparator lets contains take the string_view without building a string.
    static const std::set<std::string, std::less<>> listed{
        "MacBookAir10,1", "MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3",
        "MacBookPro18,4", "Macmini9,1",     "iMac21,1",       "iMac21,2",
    };
    return listed.contains(modelIdentifier) || isGenericFanModel(modelIdentifier);
}

std::vector<SMCSensorDescriptor> SMCReadOnlyCatalog::fanCandidates(std::string_view modelIdentifier,
                                                                   std::int64_t count) {
    if (!isFanTelemetryCandidate(modelIdentifier) || count < 1 || count > kMaximumCatalogFanCount) return {};
    std::vector<SMCSensorDescriptor> candidates;
    for (std::int64_t i = 0; i < count; ++i) {
        // With at most eight fans the index stays a single digit, which keeps the key at four
        // characters. A count of 2 gives "F0Ac" as "fan.0", "Fan 1" and "F1Ac" as "fan.1", "Fan
        // 2".
        candidates.push_back({"F" + std::to_string(i) + "Ac", TelemetryMetric::fanSpeed, "fan." + std::to_string(i),
                              "Fan " + std::to_string(i + 1), kFanSpeedRange});
    }
    return candidates;
}

}  // namespace zolvat
