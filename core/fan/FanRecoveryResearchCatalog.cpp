/*
 * Holds the built-in research profiles and derives the digests that identify a profile or a set of
 * fans. Both kinds go through fanControlDigest with their own tag as the first part, so a profile
 * and a fan set cannot yield the same hashed text. Input outside the allowed bounds gives no
 * digest instead of an error, and callers have to handle that. The profile list is the only shared
 * state and is constant once built.
 */
#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include "base/Crypto.hpp"
#include "base/RecordCoding.hpp"
#include "core/fan/FanRecoveryJournalValidator.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

constexpr std::string_view kResearchDigestTag = "zolvat.fan-recovery.research.v1";
// Catches a change of length at compile time. An edit of equal length would still compile, but it
// would change every research digest.
static_assert(kResearchDigestTag.size() == 31);
constexpr std::string_view kFanSetDigestTag = "zolvat.fan-set.v1";
static_assert(kFanSetDigestTag.size() == 17);

constexpr std::int64_t kMaximumResearchFans = 8;
constexpr std::size_t kMaximumResearchModelBytes = 32;

const auto kProfileFields = recordFields<FanRecoveryResearchProfile>(
    field("modelIdentifier", &FanRecoveryResearchProfile::modelIdentifier),
    field("fanCount", &FanRecoveryResearchProfile::fanCount),
    field("modeKeyVariant", &FanRecoveryResearchProfile::modeKeyVariant),
    field("forceTestBehavior", &FanRecoveryResearchProfile::forceTestBehavior),
    field("sourceRevision", &FanRecoveryResearchProfile::sourceRevision));

}  // namespace

// The separator is not escaped, so parts must not contain "|" themselves: {"a", "b"} and {"a|b"}
// hash the same text. The order of the parts counts as well.
std::string fanControlDigest(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += '|';
        text += parts[i];
    }
    return hexEncodedDigest(Crypto::sha256(std::string_view(text)));
}

std::optional<std::string> FanRecoveryResearchProfile::digest() const {
    // Read qualification reports the missing digest as invalidCandidate, while digests() leaves
    // such a profile out.
    if (modelIdentifier.size() > kMaximumResearchModelBytes || fanCount < 1 || fanCount > kMaximumResearchFans ||
        sourceRevision.size() != 40 || containsNonLowercaseHexCharacter(sourceRevision)) {
        return std::nullopt;
    }
    // The order, the tag and the enum names are all part of the digest, so renaming an enum text
    // changes it. For "Mac16,6" the hashed text starts with the tag, then
    // "|Mac16,6|2|uppercaseM|requiredForManualMode|" and ends with the revision.
    return fanControlDigest({std::string(kResearchDigestTag), modelIdentifier, std::to_string(fanCount),
                             std::string(toString(modeKeyVariant)), std::string(toString(forceTestBehavior)),
                             sourceRevision});
}

void Coding<FanRecoveryResearchProfile>::encode(Encoder& encoder, const FanRecoveryResearchProfile& value) {
    kProfileFields.encode(encoder, value);
}
FanRecoveryResearchProfile Coding<FanRecoveryResearchProfile>::decode(const Decoder& decoder) {
    return kProfileFields.decode(decoder);
}

namespace FanRecoveryResearchCatalog {

const std::vector<FanRecoveryResearchProfile>& profiles() {
    // A function-local static is built once, on first use and thread-safely, so the returned
    // reference stays valid for later callers. The values follow the member order of the struct.
    static const std::vector<FanRecoveryResearchProfile> builtIn{
        {"Mac16,6", 2, FanModeKeyVariant::uppercaseM, FanForceTestBehavior::requiredForManualMode,
         std::string(sourceRevision)},
        {"Mac17,7", 2, FanModeKeyVariant::lowercaseM, FanForceTestBehavior::absent, std::string(sourceRevision)},
    };
    return builtIn;
}

std::optional<FanRecoveryResearchProfile> profile(std::string_view modelIdentifier) {
    for (const auto& candidate : profiles()) {
        if (candidate.modelIdentifier == modelIdentifier) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> digests() {
    std::vector<std::string> result;
    for (const auto& candidate : profiles()) {
        if (auto digest = candidate.digest()) result.push_back(std::move(*digest));
    }
    return result;
}

}  // namespace FanRecoveryResearchCatalog

std::optional<std::string> FanRecoveryFanSetDigest::digest(std::string_view modelIdentifier,
                                                           const std::vector<std::int64_t>& fanIndices) {
    // The strict character set leaves no room for "|" in the model, which keeps the joined text
    // unambiguous.
    if (modelIdentifier.empty() || modelIdentifier.size() > kMaximumResearchModelBytes ||
        containsDisallowedStrictModelCharacter(modelIdentifier) ||
        !FanRecoveryJournalValidator::isValidFanIndexList(fanIndices)) {
        return std::nullopt;
    }
    // Commas join the indices inside a single part: fans {0, 1} of "Mac16,6" hash as
    // "zolvat.fan-set.v1|Mac16,6|0,1".
    std::string indices;
    for (std::size_t i = 0; i < fanIndices.size(); ++i) {
        if (i > 0) indices += ',';
        indices += std::to_string(fanIndices[i]);
    }
    return fanControlDigest({std::string(kFanSetDigestTag), std::string(modelIdentifier), indices});
}

}  // namespace zolvat
