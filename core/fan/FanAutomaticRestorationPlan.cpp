/*
 * Turns a restoration plan into its ordered SMC writes and its digest, and decides whether a plan
 * may be used in a given environment. The validate function is the gate for both derivations: an
 * invalid plan yields neither. An authority ties a plan to builds and a campaign, a catalog holds
 * authorities that passed the shared catalog rules, and admit looks up one environment in two
 * catalogs and compares the results. The plan digest links the two sides, since the recovery
 * profile stores the value that the plan must reproduce.
 */
#include "core/fan/FanAutomaticRestorationPlan.hpp"

#include <array>

#include "base/RecordCoding.hpp"
#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {

namespace {

using Strategy = FanAutomaticRestorationStrategy;
using PlanError = FanAutomaticRestorationPlanError;
using RestorationFailure = FanAutomaticRestorationAdmissionFailure;

// The tag is the first part of each plan digest, so changing it changes them all and stored
// profile digests would stop matching. The assertion below catches an edit that alters its length.
constexpr std::string_view kPlanDigestTag = "zolvat.fan-automatic-restoration-plan.v1";
static_assert(kPlanDigestTag.size() == 40);

// These spellings follow the enum's declared order. The strategy's text also goes into the plan
// digest, so renaming one is more than a cosmetic change.
constexpr std::array<std::string_view, 3> kStrategyNames{"perFanModeZero", "forceTestZero",
                                                         "forceTestZeroThenPerFanModeZero"};
constexpr std::array<std::string_view, 5> kPlanErrorNames{"unsupportedSchema", "invalidModel", "invalidFanCount",
                                                          "invalidDataType", "contradictoryStrategy"};
constexpr std::array<std::string_view, 5> kAdmissionFailureNames{
    "readAuthorityMissing", "actuatorAuthorityMissing", "fanCountMismatch", "profileDigestMismatch",
    "campaignMismatch"};

constexpr std::size_t kMaximumRestorationModelBytes = 32;
constexpr std::size_t kMaximumBuildBytes = 32;
constexpr std::int64_t kMaximumRestorationFans = 8;

bool isDataType(std::string_view text) { return text.size() == 4 && !containsNonPrintableASCII(text); }

// Two of the three strategies write "Ftst"; validate and mutations both ask here, so the data type
// that one demands is the one the other dereferences.
bool writesForceTest(Strategy strategy) { return strategy != Strategy::perFanModeZero; }

bool isCampaignDigest(std::string_view text) { return text.size() == 64 && !containsNonLowercaseHexCharacter(text); }

std::vector<std::int64_t> fanIndexList(std::int64_t count) {
    std::vector<std::int64_t> indices;
    for (std::int64_t i = 0; i < count; ++i) indices.push_back(i);
    return indices;
}

// The table only maps fields to their stored names. The plan's rules are applied by validate,
// which digest and mutations call before they use any field.
const auto kRestorationPlanFields = recordFields<FanAutomaticRestorationPlan>(
    field("schemaVersion", &FanAutomaticRestorationPlan::schemaVersion),
    field("modelIdentifier", &FanAutomaticRestorationPlan::modelIdentifier),
    field("fanCount", &FanAutomaticRestorationPlan::fanCount),
    field("modeKeyVariant", &FanAutomaticRestorationPlan::modeKeyVariant),
    field("strategy", &FanAutomaticRestorationPlan::strategy),
    field("modeDataType", &FanAutomaticRestorationPlan::modeDataType),
    field("forceTestDataType", &FanAutomaticRestorationPlan::forceTestDataType));

const auto kRestorationAuthorityFields = recordFields<FanAutomaticRestorationAuthority>(
    field("plan", &FanAutomaticRestorationAuthority::plan),
    field("qualificationCampaignDigest", &FanAutomaticRestorationAuthority::qualificationCampaignDigest),
    field("operatingSystemBuild", &FanAutomaticRestorationAuthority::operatingSystemBuild),
    field("guardianBuild", &FanAutomaticRestorationAuthority::guardianBuild));

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(FanAutomaticRestorationStrategy, kStrategyNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(FanAutomaticRestorationStrategy)
ZOLVAT_DEFINE_ENUM_TEXT(FanAutomaticRestorationPlanError, kPlanErrorNames)
ZOLVAT_DEFINE_ENUM_TEXT(FanAutomaticRestorationAdmissionFailure, kAdmissionFailureNames)

std::optional<PlanError> FanAutomaticRestorationPlanPolicy::validate(const FanAutomaticRestorationPlan& plan) {
    // The checks run in a fixed order and the first broken rule wins, so a plan with a wrong
    // schema and a bad model reports only unsupportedSchema.
    if (plan.schemaVersion != 1) return PlanError::unsupportedSchema;
    if (!isBoundedModelIdentifier(plan.modelIdentifier, kMaximumRestorationModelBytes)) return PlanError::invalidModel;
    if (plan.fanCount < 1 || plan.fanCount > kMaximumRestorationFans) return PlanError::invalidFanCount;
    // The mode data type is required for every strategy, even forceTestZero, which writes no mode
    // key.
    if (!isDataType(plan.modeDataType)) return PlanError::invalidDataType;
    // The optional type must agree with the strategy in both directions. A strategy that writes
    // "Ftst" needs a well-formed type, and perFanModeZero must have none. A malformed type is
    // therefore reported as contradictoryStrategy, not as invalidDataType.
    if (writesForceTest(plan.strategy) ? !(plan.forceTestDataType && isDataType(*plan.forceTestDataType))
                                       : plan.forceTestDataType.has_value()) {
        return PlanError::contradictoryStrategy;
    }
    return std::nullopt;
}

std::optional<std::string> FanAutomaticRestorationPlan::digest() const {
    if (FanAutomaticRestorationPlanPolicy::validate(*this)) return std::nullopt;
    // The order of the parts is fixed, as another order would give another digest. The word
    // "absent" stands in for a missing force-test type and cannot be confused with a real one,
    // because validate admits only types of exactly 4 characters.
    return fanControlDigest({std::string(kPlanDigestTag), modelIdentifier, std::to_string(fanCount),
                             std::string(toString(modeKeyVariant)), std::string(toString(strategy)), modeDataType,
                             forceTestDataType.value_or("absent")});
}

std::optional<std::vector<FanAutomaticRestorationMutation>> FanAutomaticRestorationPlan::mutations() const {
    if (FanAutomaticRestorationPlanPolicy::validate(*this)) return std::nullopt;
    // Every planned write carries this same single byte, so a key fits at execution only if the
    // SMC reports a size of 1 for it.
    const Bytes zero{0x00};
    std::vector<FanAutomaticRestorationMutation> modeWrites;
    for (std::int64_t index = 0; index < fanCount; ++index) {
        if (auto key = modeKey(modeKeyVariant, index)) modeWrites.push_back({*key, modeDataType, zero});
    }
    std::vector<FanAutomaticRestorationMutation> result;
    // "Ftst" goes ahead of the mode keys. With two fans that both have a mode key,
    // forceTestZeroThenPerFanModeZero gives three writes: "Ftst", fan 0, fan 1. With forceTestZero
    // only the first remains, and with perFanModeZero only the last two.
    if (writesForceTest(strategy)) result.push_back({"Ftst", *forceTestDataType, zero});
    if (strategy != Strategy::forceTestZero) result.insert(result.end(), modeWrites.begin(), modeWrites.end());
    return result;
}

void Coding<FanAutomaticRestorationPlan>::encode(Encoder& encoder, const FanAutomaticRestorationPlan& value) {
    kRestorationPlanFields.encode(encoder, value);
}
FanAutomaticRestorationPlan Coding<FanAutomaticRestorationPlan>::decode(const Decoder& decoder) {
    return kRestorationPlanFields.decode(decoder);
}

bool FanAutomaticRestorationAuthority::isValid() const {
    return !FanAutomaticRestorationPlanPolicy::validate(plan) && plan.digest() &&
           isCampaignDigest(qualificationCampaignDigest) &&
           isBoundedModelIdentifier(operatingSystemBuild, kMaximumBuildBytes) &&
           isBoundedModelIdentifier(guardianBuild, kMaximumBuildBytes);
}

bool FanAutomaticRestorationAuthority::matches(const FanRecoveryGuardianObservation& observation) const {
    if (!observation.recoveryProfileReady || observation.currentModelIdentifier != plan.modelIdentifier) return false;
    // The evidence must list the fans in ascending order without gaps, so a plan for 3 fans needs
    // exactly {0, 1, 2}. The negative count is refused first because it would build an empty list,
    // which empty evidence would equal.
    if (!observation.modeEvidence || plan.fanCount < 0 ||
        observation.modeEvidence->fanIndices != fanIndexList(plan.fanCount)) {
        return false;
    }
    // An invalid plan has no digest and so matches nothing, even if the other fields agree.
    const auto planDigest = plan.digest();
    return planDigest && observation.currentRecoveryProfileDigest == *planDigest &&
           observation.currentOperatingSystemBuild == operatingSystemBuild &&
           observation.currentGuardianBuild == guardianBuild &&
           observation.currentAuthorityCampaignDigest == qualificationCampaignDigest;
}

void Coding<FanAutomaticRestorationAuthority>::encode(Encoder& encoder,
                                                      const FanAutomaticRestorationAuthority& value) {
    kRestorationAuthorityFields.encode(encoder, value);
}
FanAutomaticRestorationAuthority Coding<FanAutomaticRestorationAuthority>::decode(const Decoder& decoder) {
    return kRestorationAuthorityFields.decode(decoder);
}

FanAutomaticRestorationAuthorityCatalog::FanAutomaticRestorationAuthorityCatalog(
    std::vector<FanAutomaticRestorationAuthority> authorities) {
    using Rules = FanAuthorityCatalogRules::Fault;
    using Case = FanAutomaticRestorationAuthorityCatalogError::Case;
    // The entries keep the order of the authorities, so an index from sortedOrder addresses both
    // vectors.
    std::vector<FanAuthorityCatalogRules::Entry> entries;
    for (const auto& authority : authorities) {
        entries.push_back({authority.isValid(), authority.plan.digest(), authority.qualificationCampaignDigest,
                           authority.plan.modelIdentifier, authority.operatingSystemBuild, authority.guardianBuild});
    }
    // The whole list is checked before anything is stored: one faulty authority refuses the entire
    // catalog instead of being skipped.
    if (auto fault = FanAuthorityCatalogRules::firstFault(entries)) {
        throw FanAutomaticRestorationAuthorityCatalogError(*fault == Rules::invalidAuthority ? Case::invalidAuthority
                                                           : *fault == Rules::researchDigestPromoted
                                                               ? Case::researchDigestPromoted
                                                               : Case::duplicateEnvironment);
    }
    for (std::size_t index : FanAuthorityCatalogRules::sortedOrder(entries)) {
        authorities_.push_back(authorities[index]);
    }
}

const FanAutomaticRestorationAuthorityCatalog& FanAutomaticRestorationAuthorityCatalog::builtIn() {
    // Built on first use and then shared; C++ makes this initialization safe when several threads
    // arrive at once. The default argument makes the catalog empty, so admission against it ends
    // in actuatorAuthorityMissing at best.
    static const FanAutomaticRestorationAuthorityCatalog catalog;
    return catalog;
}

std::optional<FanAutomaticRestorationAuthority> FanAutomaticRestorationAuthorityCatalog::authority(
    std::string_view modelIdentifier, std::string_view operatingSystemBuild, std::string_view guardianBuild) const {
    for (const auto& candidate : authorities_) {
        // All three parts must be equal. There is no fallback to a nearby build, so a system
        // update needs an authority of its own.
        if (candidate.plan.modelIdentifier == modelIdentifier &&
            candidate.operatingSystemBuild == operatingSystemBuild && candidate.guardianBuild == guardianBuild) {
            return candidate;
        }
    }
    return std::nullopt;
}

FanAutomaticRestorationAdmission FanAutomaticRestorationAdmissionPolicy::admit(
    std::string_view modelIdentifier, std::string_view operatingSystemBuild, std::string_view guardianBuild,
    const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
    const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog) {
    auto profile = readAuthorityCatalog.authority(modelIdentifier, operatingSystemBuild, guardianBuild);
    if (!profile) return RestorationFailure::readAuthorityMissing;
    auto restoration = actuatorAuthorityCatalog.authority(modelIdentifier, operatingSystemBuild, guardianBuild);
    if (!restoration) return RestorationFailure::actuatorAuthorityMissing;
    // The digest also covers the fan count, but checking the count first gives a mismatch its own,
    // more precise failure.
    if (profile->fanCount != restoration->plan.fanCount) return RestorationFailure::fanCountMismatch;
    auto planDigest = restoration->plan.digest();
    // The digest is computed from the plan at hand, not read from the authority, so a change to
    // any digested field shows up here.
    if (!planDigest || *planDigest != profile->validatedProfileDigest) return RestorationFailure::profileDigestMismatch;
    if (profile->qualificationCampaignDigest != restoration->qualificationCampaignDigest) {
        return RestorationFailure::campaignMismatch;
    }
    // The private constructor is open to this function alone through the friend declaration, which
    // is why the object is built here and handed to the variant.
    return AdmittedFanAutomaticRestorationPlan(std::move(*restoration));
}

}  // namespace zolvat
