#pragma once

// How to hand one model's fans back to the system's automatic control, as data: which SMC keys
// get which single zero byte. A plan is usable only through an authority bound to one operating-
// system build, guardian build and qualification campaign, and only once admission has checked
// that authority against the recovery profile authority of the very environment that runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/fan/FanRecoveryGuardianEngine.hpp"

namespace zolvat {

enum class FanAutomaticRestorationStrategy { perFanModeZero, forceTestZero, forceTestZeroThenPerFanModeZero };
ZOLVAT_DECLARE_ENUM_TEXT(FanAutomaticRestorationStrategy)
ZOLVAT_DECLARE_CODING(FanAutomaticRestorationStrategy)

// One planned SMC write.
struct FanAutomaticRestorationMutation {
    std::string key;
    std::string expectedDataType;
    Bytes bytes;

    bool operator==(const FanAutomaticRestorationMutation&) const = default;
};

struct FanAutomaticRestorationPlan {
    std::int64_t schemaVersion = 1;
    std::string modelIdentifier;
    std::int64_t fanCount = 0;
    FanModeKeyVariant modeKeyVariant = FanModeKeyVariant::uppercaseM;
    FanAutomaticRestorationStrategy strategy = FanAutomaticRestorationStrategy::perFanModeZero;
    std::string modeDataType;
    std::optional<std::string> forceTestDataType;  // present exactly when the strategy writes "Ftst"

    // 64 lower-case hexadecimal characters for a valid plan; the schema version is not part of it.
    std::optional<std::string> digest() const;
    // The writes of a valid plan, in order; none for an invalid plan.
    std::optional<std::vector<FanAutomaticRestorationMutation>> mutations() const;

    bool operator==(const FanAutomaticRestorationPlan&) const = default;
};
ZOLVAT_DECLARE_CODING(FanAutomaticRestorationPlan)

enum class FanAutomaticRestorationPlanError {
    unsupportedSchema,
    invalidModel,
    invalidFanCount,
    invalidDataType,
    contradictoryStrategy,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanAutomaticRestorationPlanError)

namespace FanAutomaticRestorationPlanPolicy {

// The first rule the plan breaks, or none.
std::optional<FanAutomaticRestorationPlanError> validate(const FanAutomaticRestorationPlan& plan);

}  // namespace FanAutomaticRestorationPlanPolicy

struct FanAutomaticRestorationAuthority {
    FanAutomaticRestorationPlan plan;
    std::string qualificationCampaignDigest;
    std::string operatingSystemBuild;
    std::string guardianBuild;

    bool isValid() const;
    // Whether the observation describes exactly this authority's environment and profile.
    bool matches(const FanRecoveryGuardianObservation& observation) const;

    bool operator==(const FanAutomaticRestorationAuthority&) const = default;
};
ZOLVAT_DECLARE_CODING(FanAutomaticRestorationAuthority)

class FanAutomaticRestorationAuthorityCatalogError : public CaseError<FanAutomaticRestorationAuthorityCatalogError> {
public:
    ZOLVAT_ERROR_CASES(invalidAuthority, duplicateEnvironment, researchDigestPromoted)
    static constexpr std::string_view textPrefix = "Fan automatic restoration authority catalog refused: ";
    using CaseError::CaseError;
};

class FanAutomaticRestorationAuthorityCatalog {
public:
    // Throws FanAutomaticRestorationAuthorityCatalogError.
    explicit FanAutomaticRestorationAuthorityCatalog(std::vector<FanAutomaticRestorationAuthority> authorities = {});

    // The catalog shipped with the system: empty in this release.
    static const FanAutomaticRestorationAuthorityCatalog& builtIn();

    const std::vector<FanAutomaticRestorationAuthority>& authorities() const { return authorities_; }

    std::optional<FanAutomaticRestorationAuthority> authority(std::string_view modelIdentifier,
                                                              std::string_view operatingSystemBuild,
                                                              std::string_view guardianBuild) const;

    bool operator==(const FanAutomaticRestorationAuthorityCatalog&) const = default;

private:
    std::vector<FanAutomaticRestorationAuthority> authorities_;
};

enum class FanAutomaticRestorationAdmissionFailure {
    readAuthorityMissing,
    actuatorAuthorityMissing,
    fanCountMismatch,
    profileDigestMismatch,
    campaignMismatch,
};
ZOLVAT_DECLARE_ENUM_TEXT(FanAutomaticRestorationAdmissionFailure)

class AdmittedFanAutomaticRestorationPlan;
using FanAutomaticRestorationAdmission =
    std::variant<AdmittedFanAutomaticRestorationPlan, FanAutomaticRestorationAdmissionFailure>;

namespace FanAutomaticRestorationAdmissionPolicy {

// The only way to an admitted plan: both authorities of the running environment must exist and
// agree on fan count, profile digest and campaign.
FanAutomaticRestorationAdmission admit(std::string_view modelIdentifier, std::string_view operatingSystemBuild,
                                       std::string_view guardianBuild,
                                       const FanRecoveryAuthorityCatalog& readAuthorityCatalog,
                                       const FanAutomaticRestorationAuthorityCatalog& actuatorAuthorityCatalog);

}  // namespace FanAutomaticRestorationAdmissionPolicy

// A restoration authority that passed admission. Nothing else can make one, so whatever holds it
// holds an admitted plan.
class AdmittedFanAutomaticRestorationPlan {
public:
    const FanAutomaticRestorationAuthority& authority() const { return authority_; }
    bool operator==(const AdmittedFanAutomaticRestorationPlan&) const = default;

private:
    explicit AdmittedFanAutomaticRestorationPlan(FanAutomaticRestorationAuthority authority)
        : authority_(std::move(authority)) {}
    friend FanAutomaticRestorationAdmission FanAutomaticRestorationAdmissionPolicy::admit(
        std::string_view, std::string_view, std::string_view, const FanRecoveryAuthorityCatalog&,
        const FanAutomaticRestorationAuthorityCatalog&);

    FanAutomaticRestorationAuthority authority_;
};

}  // namespace zolvat
