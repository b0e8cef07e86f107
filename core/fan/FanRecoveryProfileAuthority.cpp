/*
 * Spells the SMC mode key of a fan, checks the form of a profile authority record and carries that
 * record through its coding. One field table serves both encode and decode, so the two directions
 * cannot drift apart. The functions keep no state of their own, and the coding pair does not call
 * isValid, so a decoded record still has to be checked by whoever relies on it.
 */
#include "core/fan/FanRecoveryProfileAuthority.hpp"

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 2> kVariantNames{"uppercaseM", "lowercaseM"};
constexpr std::array<std::string_view, 2> kForceTestNames{"requiredForManualMode", "absent"};

constexpr std::int64_t kMaximumProfileFans = 8;

// Judges the form only: 64 hexadecimal digits are the 256 bits of a SHA-256. The same digest in
// upper case is refused, which keeps comparisons as plain text exact.
bool isProfileDigest(const std::string& text) { return text.size() == 64 && !containsNonLowercaseHexCharacter(text); }

const auto kProfileAuthorityFields = recordFields<FanRecoveryProfileAuthority>(
    field("modelIdentifier", &FanRecoveryProfileAuthority::modelIdentifier),
    field("fanCount", &FanRecoveryProfileAuthority::fanCount),
    field("validatedProfileDigest", &FanRecoveryProfileAuthority::validatedProfileDigest),
    field("qualificationCampaignDigest", &FanRecoveryProfileAuthority::qualificationCampaignDigest),
    field("operatingSystemBuild", &FanRecoveryProfileAuthority::operatingSystemBuild),
    field("guardianBuild", &FanRecoveryProfileAuthority::guardianBuild));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanModeKeyVariant, kVariantNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanModeKeyVariant)
ZOLVAT_DEFINE_ENUM_TEXT(FanForceTestBehavior, kForceTestNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanForceTestBehavior)

std::optional<std::string> modeKey(FanModeKeyVariant variant, std::int64_t fanIndex) {
    // The bound keeps the index to one digit, so a key has exactly the four characters of an SMC
    // key: fan 7 in lowercaseM gives "F7md", fan 8 gives nullopt.
    if (fanIndex < 0 || fanIndex >= kMaximumProfileFans) return std::nullopt;
    return "F" + std::to_string(fanIndex) + (variant == FanModeKeyVariant::uppercaseM ? "Md" : "md");
}

bool FanRecoveryProfileAuthority::isValid() const {
    // The inequality of the digests refuses a record in which one digest stands for both the
    // profile and the campaign.
    return !modelIdentifier.empty() && modelIdentifier.size() <= 32 && fanCount >= 1 && fanCount <= kMaximumProfileFans &&
           isProfileDigest(validatedProfileDigest) && isProfileDigest(qualificationCampaignDigest) &&
           validatedProfileDigest != qualificationCampaignDigest && isValidBuildIdentifier(operatingSystemBuild) &&
           isValidBuildIdentifier(guardianBuild);
}

void Coding<FanRecoveryProfileAuthority>::encode(Encoder& encoder, const FanRecoveryProfileAuthority& value) {
    kProfileAuthorityFields.encode(encoder, value);
}
FanRecoveryProfileAuthority Coding<FanRecoveryProfileAuthority>::decode(const Decoder& decoder) {
    return kProfileAuthorityFields.decode(decoder);
}

}  // namespace zolvat
