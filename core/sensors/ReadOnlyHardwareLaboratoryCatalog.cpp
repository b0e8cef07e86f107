/*
 * Holds evidence records of read-only sensor campaigns and finds one by its exact model, system
 * build and helper build. The constructor takes a list as a whole or throws: each record must pass
 * the field checks and match a SHA-256 recomputed from its own fields, and no two may share an
 * identity. That digest is taken over a canonical text with a fixed field order, so changing how
 * the text is built invalidates the stored digests. The built-in catalog passes through the same
 * constructor at first use, and lookups rely on those checks without repeating them.
 */
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"

#include <cmath>
#include <set>

#include "base/Crypto.hpp"
#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/records/TextChecks.hpp"
#include "core/sensors/SMCReadOnlyCatalog.hpp"

namespace zolvat {

namespace {

using Evidence = ReadOnlyHardwareLaboratoryEvidence;

// Leads every canonical summary, so no other record's digest can stand in for one.
constexpr std::string_view kSummaryDomainTag = "zolvat-lab-summary-v1.0";
// The tag is part of every digest; this stops an edit that changes its length at compile time.
static_assert(kSummaryDomainTag.size() == 23);

constexpr std::size_t kMinimumModelBytes = 5;
constexpr std::size_t kMaximumLaboratoryModelBytes = 32;
constexpr std::int64_t kMaximumLaboratoryFanCount = 16;
// Two to the power 63, which a double holds exactly, unlike the largest 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

// One table serves both encoding and decoding, so the two directions cannot drift apart in their
// key names.
const auto kLaboratoryEvidenceFields = recordFields<Evidence>(
    field("modelIdentifier", &Evidence::modelIdentifier), field("operatingSystemBuild", &Evidence::operatingSystemBuild),
    field("helperBuild", &Evidence::helperBuild), field("campaignStartedAt", &Evidence::campaignStartedAt),
    field("campaignEndedAt", &Evidence::campaignEndedAt), field("passCount", &Evidence::passCount),
    field("campaignDurationSeconds", &Evidence::campaignDurationSeconds),
    field("cpuTemperatureChannelCount", &Evidence::cpuTemperatureChannelCount),
    field("gpuTemperatureChannelCount", &Evidence::gpuTemperatureChannelCount), field("fanCount", &Evidence::fanCount),
    field("cpuPowerSampleCount", &Evidence::cpuPowerSampleCount),
    field("gpuPowerSampleCount", &Evidence::gpuPowerSampleCount),
    field("anePowerSampleCount", &Evidence::anePowerSampleCount),
    field("socPowerSampleCount", &Evidence::socPowerSampleCount), field("appleSMCState", &Evidence::appleSMCState),
    field("powermetricsState", &Evidence::powermetricsState), field("summarySHA256", &Evidence::summarySHA256));

// A time with a fraction is refused, not rounded: the canonical text holds whole seconds, and
// rounding would give different times the same digest.
std::optional<std::int64_t> wholeSecondsSince1970(Date date) {
    double seconds = date.timeIntervalSince1970();
    if (!std::isfinite(seconds) || std::floor(seconds) != seconds) return std::nullopt;
    // Must come before the cast, which is undefined for a value outside the 64-bit range.
    if (seconds <= -kTwoTo63 || seconds >= kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

bool isPowerSampleCount(std::int64_t count) { return count == 0 || count == 1; }

// Judges one record on its own; duplicates are the constructor's concern.
bool isValidLaboratoryEvidence(const Evidence& entry) {
    auto started = wholeSecondsSince1970(entry.campaignStartedAt);
    if (!started) return false;
    auto ended = wholeSecondsSince1970(entry.campaignEndedAt);
    if (!ended) return false;
    if (!isValidMacModelIdentifier(entry.modelIdentifier)) return false;
    if (!isValidBuildIdentifier(entry.operatingSystemBuild) || !isValidBuildIdentifier(entry.helperBuild)) return false;

    // The expected channel counts are derived from the candidates listed for this model. A record
    // must match them exactly, so editing that candidate list can make the built-in records fail.
    std::int64_t cpuCandidates = 0;
    std::int64_t gpuCandidates = 0;
    for (const auto& candidate : SMCReadOnlyCatalog::temperatureCandidates(entry.modelIdentifier)) {
        if (candidate.metric == TelemetryMetric::cpuTemperature) ++cpuCandidates;
        if (candidate.metric == TelemetryMetric::gpuTemperature) ++gpuCandidates;
    }

    if (entry.passCount != Evidence::requiredPassCount || *started >= *ended) return false;
    // Times far enough apart have no 64-bit difference; no real campaign lasts that long.
    std::int64_t duration = 0;
    if (__builtin_sub_overflow(*ended, *started, &duration)) return false;
    // The stated duration must be the exact difference of the times: 1785674006 minus 1785673944
    // gives the 62 of the first built-in record.
    if (duration != entry.campaignDurationSeconds || duration < Evidence::minimumCampaignDurationSeconds) return false;
    if (entry.cpuTemperatureChannelCount != cpuCandidates || entry.gpuTemperatureChannelCount != gpuCandidates) {
        return false;
    }
    if (entry.fanCount < 0 || entry.fanCount > kMaximumLaboratoryFanCount) return false;
    // A campaign that covered neither a temperature channel nor a fan is no evidence. The
    // candidate counts equal the recorded ones by this point.
    if (cpuCandidates + gpuCandidates + entry.fanCount < 1) return false;
    const std::int64_t powerCounts[] = {entry.cpuPowerSampleCount, entry.gpuPowerSampleCount, entry.anePowerSampleCount,
                                        entry.socPowerSampleCount};
    std::int64_t powerSamples = 0;
    for (std::int64_t count : powerCounts) {
        if (!isPowerSampleCount(count)) return false;
        powerSamples += count;
    }
    if (entry.appleSMCState != HardwareSensorProbeState::qualified) return false;
    // Holds in both directions: a power sample requires the qualified state, and the qualified
    // state requires a power sample. The built-in records have no samples and the state
    // executionFailed, so both sides are false and they pass.
    if ((powerSamples >= 1) != (entry.powermetricsState == HardwareSensorProbeState::qualified)) return false;
    auto digest = entry.canonicalSummarySHA256();
    // Compared as text, so the stored digest must be written in the form that hexEncodedDigest
    // produces.
    return digest && *digest == entry.summarySHA256;
}

// The separator keeps neighbouring fields apart; without it, "1" and "23" would join to the same
// text as "12" and "3".
std::string identity(const Evidence& entry) {
    return entry.modelIdentifier + "|" + entry.operatingSystemBuild + "|" + entry.helperBuild;
}

// The values are positional and must follow the member order of the evidence struct. All but the
// digest go into the canonical text, so changing one calls for a new digest, or the catalog
// refuses the record.
Evidence productionEntry(std::string helperBuild, double startedAt1970, double endedAt1970, std::int64_t duration,
                         std::string digest) {
    return Evidence{"Mac16,1",
                    "26A5388g",
                    std::move(helperBuild),
                    Date::fromTimeIntervalSince1970(startedAt1970),
                    Date::fromTimeIntervalSince1970(endedAt1970),
                    5,
                    duration,
                    12,
                    8,
                    1,
                    0,
                    0,
                    0,
                    0,
                    HardwareSensorProbeState::qualified,
                    HardwareSensorProbeState::executionFailed,
                    std::move(digest)};
}

}  // namespace

// "Mac16,1" passes: it starts with "Mac", has text after its first comma and lies within 5 to 32
// bytes. Which characters may appear is left to the last check.
bool isValidMacModelIdentifier(std::string_view identifier) {
    auto comma = identifier.find(',');
    if (comma == std::string_view::npos) return false;
    if (!identifier.substr(0, comma).starts_with("Mac")) return false;
    if (comma + 1 >= identifier.size()) return false;
    if (identifier.size() < kMinimumModelBytes || identifier.size() > kMaximumLaboratoryModelBytes) return false;
    return !containsDisallowedStrictModelCharacter(identifier);
}

// The text begins like "zolvat-lab-summary-v1.0|Mac16,1|26A5388g|16|1785673944|1785674006". The
// stored digest is left out, since it is computed from this text. There is no payload when either
// time is not a whole second.
std::optional<std::string> Evidence::canonicalSummaryPayload() const {
    auto started = wholeSecondsSince1970(campaignStartedAt);
    auto ended = wholeSecondsSince1970(campaignEndedAt);
    if (!started || !ended) return std::nullopt;
    std::string text(kSummaryDomainTag);
    auto add = [&](std::string_view part) {
        text += '|';
        text += part;
    };
    add(modelIdentifier);
    add(operatingSystemBuild);
    add(helperBuild);
    // The order is part of the digest: swapping two differing numbers would change it.
    for (std::int64_t number : {*started, *ended, passCount, campaignDurationSeconds, cpuTemperatureChannelCount,
                                gpuTemperatureChannelCount, fanCount, cpuPowerSampleCount, gpuPowerSampleCount,
                                anePowerSampleCount, socPowerSampleCount}) {
        add(std::to_string(number));
    }
    add(toString(appleSMCState));
    add(toString(powermetricsState));
    // Read-only evidence: measurement-free, unsigned, and never authorising control.
    for (std::string_view literal : {"true", "false", "false", "false"}) add(literal);
    return text;
}

std::optional<std::string> Evidence::canonicalSummarySHA256() const {
    auto payload = canonicalSummaryPayload();
    if (!payload) return std::nullopt;
    return hexEncodedDigest(Crypto::sha256(std::string_view(*payload)));
}

// Nothing is stored until all checks have passed. An empty list is accepted and gives a catalog
// that finds nothing.
ReadOnlyHardwareLaboratoryCatalog::ReadOnlyHardwareLaboratoryCatalog(std::vector<Evidence> entries) {
    for (const Evidence& entry : entries) {
        if (!isValidLaboratoryEvidence(entry)) throw ReadOnlyHardwareLaboratoryCatalogError(ReadOnlyHardwareLaboratoryCatalogError::Case::invalidEvidence);
    }
    std::set<std::string> identities;
    for (const Evidence& entry : entries) identities.insert(identity(entry));
    // The set drops repeats, so fewer identities than entries means that two records share one.
    // Campaign times are not part of the identity, so a second campaign for the same three values
    // is refused.
    if (identities.size() < entries.size()) {
        throw ReadOnlyHardwareLaboratoryCatalogError(ReadOnlyHardwareLaboratoryCatalogError::Case::duplicateIdentity);
    }
    entries_ = std::move(entries);
}

// The local static is built once, even when several threads make the first call, and is shared by
// reference from then on.
const ReadOnlyHardwareLaboratoryCatalog& ReadOnlyHardwareLaboratoryCatalog::production() {
    // A refusal here is a defect of the built-in data and ends the process at first use.
    static const ReadOnlyHardwareLaboratoryCatalog catalog({
        productionEntry("16", 1785673944, 1785674006, 62,
                        "eb318a9093e4723e126ffcd8b19bd21a15c388988b0ce3fffaf844895743210d"),
        productionEntry("17", 1785679937, 1785680000, 63,
                        "0dadce23010e891813c5a0422780b77a8675883f253c7f2e67ad201fd16117ec"),
        productionEntry("18", 1785680992, 1785681055, 63,
                        "7d3fccff3ab11761e60f206e7582d6127896527e43d284ebe166a7847f270208"),
        productionEntry("19", 1785695174, 1785695236, 62,
                        "04a8c4e4ec16437e9ac9d5d2e255671ef6e4bd5e8c4c684e95a9d9fca1308b19"),
    });
    return catalog;
}

// All three values must match exactly; there is no fallback to a neighbouring build, so helper
// build "20" finds nothing in the built-in catalog. The first match is the only one, because
// identities are unique.
std::optional<Evidence> ReadOnlyHardwareLaboratoryCatalog::evidence(std::string_view modelIdentifier,
                                                                    std::string_view operatingSystemBuild,
                                                                    std::string_view helperBuild) const {
    for (const Evidence& entry : entries_) {
        if (entry.modelIdentifier == modelIdentifier && entry.operatingSystemBuild == operatingSystemBuild &&
            entry.helperBuild == helperBuild) {
            return entry;
        }
    }
    return std::nullopt;
}

void Coding<ReadOnlyHardwareLaboratoryEvidence>::encode(Encoder& encoder, const ReadOnlyHardwareLaboratoryEvidence& value) {
    kLaboratoryEvidenceFields.encode(encoder, value);
}
// Does not call isValidLaboratoryEvidence; a decoded record meets those checks when a catalog is
// constructed from it.
ReadOnlyHardwareLaboratoryEvidence Coding<ReadOnlyHardwareLaboratoryEvidence>::decode(const Decoder& decoder) {
    return kLaboratoryEvidenceFields.decode(decoder);
}

}  // namespace zolvat
