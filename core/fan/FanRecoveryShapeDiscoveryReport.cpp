/*
 * Turns raw paired SMC reads into a description of a machine's fan keys, or throws the first
 * refusal. discover checks the identity texts and fan count first, because that count bounds the
 * later per-fan loops, then settles the mode key spelling, the target reads and the optional
 * force-test key. The readings it relied on are pooled for one final time-window check before the
 * report is filled in. Decoding applies isValidReadOnlyReport to stored reports, while encoding
 * writes whatever it is given.
 */
#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"

namespace zolvat {

namespace {

// The trailing space is part of the type text. Comparisons are exact, so a report carrying "ui8"
// without it fails validation.
constexpr std::string_view kUInt8Type = "ui8 ";
constexpr std::string_view kFloatType = "flt ";
constexpr std::int64_t kReadPasses = 2;

using DiscoveryReport = FanRecoveryShapeDiscoveryReport;
using ShapeDiscoveryCase = FanRecoveryShapeDiscoveryError::Case;

constexpr std::size_t kMaximumIdentityBytes = 32;
// Inclusive upper bound for a target read, so 20000 passes and anything above it is implausible.
constexpr double kMaximumDiscoveredTargetRPM = 20000;

// Being noreturn, it lets callers dereference an optional or iterator right after the check that
// guards it.
[[noreturn]] void failShapeDiscovery(ShapeDiscoveryCase kind) { throw FanRecoveryShapeDiscoveryError(kind); }

// Relies on the map iterating in ascending key order, so the keys must run 0, 1, 2 and so on
// without a gap. With fanCount 2 and keys 0 and 2 the size matches, but the second entry is
// compared with 1 and the set is refused.
template <typename Map>
bool hasExactlyDiscoveredFans(const Map& byFan, std::int64_t fanCount) {
    if (static_cast<std::int64_t>(byFan.size()) != fanCount) return false;
    std::int64_t expected = 0;
    for (const auto& entry : byFan) {
        if (entry.first != expected++) return false;
    }
    return true;
}

// One table drives both encoding and decoding, so the two directions cannot drift apart. The
// quoted names are the stored keys, and changing one makes existing reports unreadable under it.
const auto kDiscoveryReportFields = recordFields<DiscoveryReport>(
    field("schemaVersion", &DiscoveryReport::schemaVersion), field("generatedAt", &DiscoveryReport::generatedAt),
    field("modelIdentifier", &DiscoveryReport::modelIdentifier), field("operatingSystemBuild", &DiscoveryReport::operatingSystemBuild),
    field("helperBuild", &DiscoveryReport::helperBuild), field("fanCount", &DiscoveryReport::fanCount),
    field("modeKeyVariant", &DiscoveryReport::modeKeyVariant), field("modeDataType", &DiscoveryReport::modeDataType),
    field("targetDataType", &DiscoveryReport::targetDataType), field("forceTestBehavior", &DiscoveryReport::forceTestBehavior),
    field("forceTestDataType", &DiscoveryReport::forceTestDataType), field("manualModeObserved", &DiscoveryReport::manualModeObserved),
    field("readPassCount", &DiscoveryReport::readPassCount), field("writesPerformed", &DiscoveryReport::writesPerformed),
    field("canAuthorizeControl", &DiscoveryReport::canAuthorizeControl));

}  // namespace

bool FanRecoveryShapeDiscoveryReport::isValidReadOnlyReport() const {
    // The behavior and the type must agree both ways: a required force-test key needs the "ui8 "
    // type, and any other behavior must carry no type at all.
    bool forceTestTypeFits = forceTestBehavior == FanForceTestBehavior::requiredForManualMode
                                 ? forceTestDataType == std::optional<std::string>(kUInt8Type)
                                 : !forceTestDataType.has_value();
    return schemaVersion == currentSchemaVersion && isBoundedModelIdentifier(modelIdentifier, kMaximumIdentityBytes) &&
           isBoundedModelIdentifier(operatingSystemBuild, kMaximumIdentityBytes) &&
           isBoundedModelIdentifier(helperBuild, kMaximumIdentityBytes) &&
           fanCount >= 1 && fanCount <= 8 && modeDataType == kUInt8Type && targetDataType == kFloatType &&
           forceTestTypeFits && readPassCount == kReadPasses && !writesPerformed && !canAuthorizeControl;
}

void Coding<FanRecoveryShapeDiscoveryReport>::encode(Encoder& encoder, const FanRecoveryShapeDiscoveryReport& value) {
    kDiscoveryReportFields.encode(encoder, value);
}

FanRecoveryShapeDiscoveryReport Coding<FanRecoveryShapeDiscoveryReport>::decode(const Decoder& decoder) {
    DiscoveryReport report = kDiscoveryReportFields.decode(decoder);
    if (!report.isValidReadOnlyReport()) {
        // The error is pinned to the schemaVersion path whichever rule failed, so the path does
        // not tell which field was wrong.
        Decoder at(decoder.value(), decoder.options(), decoder.pathAppending(CodingKey::key("schemaVersion")));
        at.dataCorrupted("Invalid read-only fan recovery shape report");
    }
    return report;
}

std::pair<double, double> FanRecoveryShapeDiscoveryPolicy::decodeReadPair(const std::vector<SMCRawReading>& readings,
                                                                          std::string_view key, std::string_view type,
                                                                          double readWindow) {
    // The shared pair decoder is instantiated with this policy's error class, so its refusals
    // reach callers as shape discovery errors.
    return decodeSMCReadPairOrThrow<FanRecoveryShapeDiscoveryError>(readings, key, type, readWindow);
}

std::optional<std::vector<double>> FanRecoveryShapeDiscoveryPolicy::modeValues(
    const std::map<std::int64_t, SMCOptionalKeyProbe>& probesByFan, FanModeKeyVariant variant,
    std::int64_t fanCount, double readWindow) {
    // Pointers avoid copying the probes. They point into the caller's map, which outlives this
    // call.
    std::vector<const SMCOptionalKeyProbe*> probes;
    for (std::int64_t index = 0; index < fanCount; ++index) {
        auto found = probesByFan.find(index);
        if (found == probesByFan.end()) failShapeDiscovery(ShapeDiscoveryCase::incompleteFanSet);
        probes.push_back(&found->second);
    }
    // A spelling must be present for every fan or for none. With two fans, zero present means the
    // spelling does not exist, two means it is in use, and one is refused as ambiguous.
    const auto present = std::count_if(probes.begin(), probes.end(), [](const auto* probe) { return probe->has_value(); });
    if (present == 0) return std::nullopt;
    if (present != static_cast<std::ptrdiff_t>(probes.size())) failShapeDiscovery(ShapeDiscoveryCase::ambiguousModeVariant);
    std::vector<double> modes;
    for (std::int64_t index = 0; index < fanCount; ++index) {
        auto key = modeKey(variant, index);
        if (!key) failShapeDiscovery(ShapeDiscoveryCase::incompleteFanSet);
        const auto [mode, modeAgain] = decodeReadPair(**probes[static_cast<std::size_t>(index)], *key, kUInt8Type, readWindow);
        // Both reads must agree, so a mode that changes between passes is refused. Only 0, 1 and 3
        // are accepted; a steady 2 is still implausible.
        if (mode != modeAgain || (mode != 0 && mode != 1 && mode != 3)) failShapeDiscovery(ShapeDiscoveryCase::implausibleValue);
        modes.push_back(mode);
    }
    return modes;
}

FanRecoveryShapeDiscoveryReport FanRecoveryShapeDiscoveryPolicy::discover(const FanRecoveryShapeDiscoveryEvidence& evidence,
                                                                          double readWindow) {
    // Written as a negated comparison so that a NaN window is refused too.
    if (!(readWindow >= FanRecoveryReadQualificationPolicy::minimumReadGap)) {
        throw std::invalid_argument("read window below 0.25 s");
    }
    for (const auto* text : {&evidence.modelIdentifier, &evidence.operatingSystemBuild, &evidence.helperBuild}) {
        if (!isBoundedModelIdentifier(*text, kMaximumIdentityBytes)) failShapeDiscovery(ShapeDiscoveryCase::invalidIdentity);
    }
    const auto [count, countAgain] = decodeReadPair(evidence.countReadings, "FNum", kUInt8Type, readWindow);
    // The range tests come before the cast, so only a value from 1 to 8 is ever converted. A count
    // of 2.5 would become 2, differ from the original and be refused.
    if (count != countAgain || count < 1 || count > 8 || count != static_cast<double>(static_cast<std::int64_t>(count))) {
        failShapeDiscovery(ShapeDiscoveryCase::invalidFanCount);
    }
    const auto fanCount = static_cast<std::int64_t>(count);
    // All three maps must cover the same fans, including the spelling that turns out to be unused.
    // This also guarantees that the at(index) lookup below finds its entry.
    if (!hasExactlyDiscoveredFans(evidence.uppercaseModeProbesByFan, fanCount) ||
        !hasExactlyDiscoveredFans(evidence.lowercaseModeProbesByFan, fanCount) ||
        !hasExactlyDiscoveredFans(evidence.targetReadingsByFan, fanCount)) {
        failShapeDiscovery(ShapeDiscoveryCase::incompleteFanSet);
    }
    auto upper = modeValues(evidence.uppercaseModeProbesByFan, FanModeKeyVariant::uppercaseM, fanCount, readWindow);
    auto lower = modeValues(evidence.lowercaseModeProbesByFan, FanModeKeyVariant::lowercaseM, fanCount, readWindow);
    // Equal presence means both spellings or neither, and in both cases there is no single key to
    // report.
    if (upper.has_value() == lower.has_value()) failShapeDiscovery(ShapeDiscoveryCase::ambiguousModeVariant);
    const auto variant = upper ? FanModeKeyVariant::uppercaseM : FanModeKeyVariant::lowercaseM;
    const auto& modes = upper ? *upper : *lower;
    const auto& modeProbes = upper ? evidence.uppercaseModeProbesByFan : evidence.lowercaseModeProbesByFan;

    // Collects the readings behind the result for the overall window check. The rejected spelling
    // adds nothing because none of its probes holds a reading.
    std::vector<SMCRawReading> used = evidence.countReadings;
    for (std::int64_t index = 0; index < fanCount; ++index) {
        const auto& targets = evidence.targetReadingsByFan.at(index);
        const auto [target, targetAgain] =
            decodeReadPair(targets, "F" + std::to_string(index) + "Tg", kFloatType, readWindow);
        // Unlike modes, the two targets may differ, since a target can move between passes. Each
        // only has to lie within 0 to 20000, and the negated test also refuses NaN.
        for (double value : {target, targetAgain}) {
            if (!(value >= 0 && value <= kMaximumDiscoveredTargetRPM)) failShapeDiscovery(ShapeDiscoveryCase::implausibleValue);
        }
        used.insert(used.end(), targets.begin(), targets.end());
    }
    DiscoveryReport report;
    // A missing force-test key is a valid shape: the report then keeps its defaults, absent with
    // no data type.
    if (evidence.forceTestProbe) {
        const auto forceTest = decodeReadPair(*evidence.forceTestProbe, "Ftst", kUInt8Type, readWindow);
        if (forceTest.first != forceTest.second || (forceTest.first != 0 && forceTest.first != 1)) {
            failShapeDiscovery(ShapeDiscoveryCase::forceTestMismatch);
        }
        report.forceTestBehavior = FanForceTestBehavior::requiredForManualMode;
        report.forceTestDataType = std::string(kUInt8Type);
        used.insert(used.end(), evidence.forceTestProbe->begin(), evidence.forceTestProbe->end());
    }
    // Dereferencing every probe is sound here because modeValues returned a value for this
    // spelling, which it does only when all fans have one.
    for (const auto& [index, probe] : modeProbes) used.insert(used.end(), probe->begin(), probe->end());
    // Each pair was checked on its own, but pairs may still be spread too far apart. With a window
    // of 1.0 s, count reads at 0 and 0.8 and target reads at 0.6 and 1.4 each span 0.8, yet
    // together they span 1.4 and are refused.
    const auto [oldest, newest] = std::minmax_element(
        used.begin(), used.end(), [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    if (!(newest->capturedAt.timeIntervalSince(oldest->capturedAt) <= readWindow)) failShapeDiscovery(ShapeDiscoveryCase::invalidCadence);

    // The report is dated by its newest reading rather than a clock, so the same evidence gives
    // the same report.
    report.generatedAt = newest->capturedAt;
    report.modelIdentifier = evidence.modelIdentifier;
    report.operatingSystemBuild = evidence.operatingSystemBuild;
    report.helperBuild = evidence.helperBuild;
    report.fanCount = fanCount;
    report.modeKeyVariant = variant;
    report.modeDataType = std::string(kUInt8Type);
    report.targetDataType = std::string(kFloatType);
    // One fan in mode 1 is enough to mark the whole report. The write and control flags are never
    // set here and stay false.
    report.manualModeObserved = std::find(modes.begin(), modes.end(), 1.0) != modes.end();
    report.readPassCount = kReadPasses;
    return report;
}

std::string FanRecoveryShapeDiscoveryReportEncoder::encode(const FanRecoveryShapeDiscoveryReport& report) {
    return encodeJSON(report, CodingOptions{DateCodingStrategy::iso8601},
                      JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true});
}

}  // namespace zolvat
