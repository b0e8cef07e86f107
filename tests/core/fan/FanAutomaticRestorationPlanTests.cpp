/*
 * Covers the rules that decide whether a fan restoration plan may be used. A plan is validated
 * first, and only a valid one has a digest. Authorities carry plans in a catalog keyed by model,
 * system build and guardian build, and they are compared with an observed environment by digest,
 * campaign and fan list. Admission then joins a read authority and an actuator authority for the
 * same environment and refuses when their fan count, profile digest or campaign differ.
 */
#include "core/fan/FanAutomaticRestorationPlan.hpp"

#include <gtest/gtest.h>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "tests/core/fan/FanRestorationFixtures.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using PlanError = FanAutomaticRestorationPlanError;
using RestorationPlanStrategy = FanAutomaticRestorationStrategy;
using RestorationPlanFailure = FanAutomaticRestorationAdmissionFailure;
using RestorationCatalogCase = FanAutomaticRestorationAuthorityCatalogError::Case;

// Applies one change to a fresh valid plan, so the cases do not affect each other.
template <typename Change>
FanAutomaticRestorationPlan planWith(Change change) {
    auto plan = threeFanPlan();
    change(plan);
    return plan;
}

TEST(FanAutomaticRestorationPlanTests, ValidationReportsTheFirstBrokenRule) {
    struct Row {
        FanAutomaticRestorationPlan plan;
        // Empty means that the plan is valid.
        std::optional<PlanError> expected;
    };
    // The rows sit on both sides of each limit: 32 characters pass and 33 fail, 8 fans pass while
    // 0 and 9 fail. A data type needs its fourth character, and a tab is no substitute for the
    // space. A force-test type must be present exactly when the strategy uses the force-test key.
    const std::vector<Row> rows{
        {threeFanPlan(), std::nullopt},
        {planWith([](auto& p) { p.modelIdentifier = std::string(32, 'M'); }), std::nullopt},
        {planWith([](auto& p) { p.modelIdentifier = std::string(33, 'M'); }), PlanError::invalidModel},
        {planWith([](auto& p) { p.modelIdentifier = ""; }), PlanError::invalidModel},
        {planWith([](auto& p) { p.modelIdentifier = "Mac 16,1"; }), PlanError::invalidModel},
        {planWith([](auto& p) { p.fanCount = 0; }), PlanError::invalidFanCount},
        {planWith([](auto& p) { p.fanCount = 9; }), PlanError::invalidFanCount},
        {planWith([](auto& p) { p.fanCount = 8; }), std::nullopt},
        {planWith([](auto& p) { p.modeDataType = "ui8"; }), PlanError::invalidDataType},
        {planWith([](auto& p) { p.modeDataType = "ui8\t"; }), PlanError::invalidDataType},
        {planWith([](auto& p) { p.forceTestDataType = "ui8 "; }), PlanError::contradictoryStrategy},
        {planWith([](auto& p) { p.strategy = RestorationPlanStrategy::forceTestZero; }), PlanError::contradictoryStrategy},
        {planWith([](auto& p) {
             p.strategy = RestorationPlanStrategy::forceTestZero;
             // A malformed force-test type is reported as a contradictory strategy, unlike a
             // malformed mode type, which is an invalid data type.
             p.forceTestDataType = "ui8";
         }),
         PlanError::contradictoryStrategy},
        {planWith([](auto& p) {
             p.strategy = RestorationPlanStrategy::forceTestZeroThenPerFanModeZero;
             p.forceTestDataType = "ui8 ";
         }),
         std::nullopt},
        {planWith([](auto& p) {
             // Three rules are broken at once, and the schema must be the one reported.
             p.schemaVersion = 2;
             p.modelIdentifier = "";
             p.fanCount = 0;
         }),
         PlanError::unsupportedSchema},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FanAutomaticRestorationPlanPolicy::validate(row.plan), row.expected) << row.plan.modelIdentifier;
        // Ties the two results together: a digest exists exactly when validation finds nothing
        // wrong.
        EXPECT_EQ(row.plan.digest().has_value(), !row.expected.has_value());
    }
}

TEST(FanAutomaticRestorationPlanTests, DigestCoversEveryFieldButTheSchema) {
    const auto base = threeFanPlan();
    const auto digest = base.digest();
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 64u);
    // Only lowercase hex digits are allowed, so digests can be compared as plain text.
    EXPECT_EQ(digest->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Each plan here must stay valid. An invalid one has no digest, which also differs from the
    // base, and the check would pass without proving anything. That is why the strategy and its
    // force-test type change together.
    const std::vector<FanAutomaticRestorationPlan> changed{
        planWith([](auto& p) { p.modelIdentifier = "Mac16,2"; }),
        planWith([](auto& p) { p.fanCount = 2; }),
        planWith([](auto& p) { p.modeKeyVariant = FanModeKeyVariant::lowercaseM; }),
        planWith([](auto& p) { p.modeDataType = "ui16"; }),
        planWith([](auto& p) {
            p.strategy = RestorationPlanStrategy::forceTestZeroThenPerFanModeZero;
            p.forceTestDataType = "ui8 ";
        }),
    };
    for (const auto& plan : changed) EXPECT_NE(plan.digest(), digest);
    // The missing force-test type enters as the text "absent".
    EXPECT_EQ(digest, fanControlDigest({"zolvat.fan-automatic-restoration-plan.v1", "Mac16,1", "3", "uppercaseM",
                                        "perFanModeZero", "ui8 ", "absent"}));
}

TEST(FanAutomaticRestorationPlanTests, CatalogRefusesBadListsAndSortsGoodOnes) {
    auto other = restorationAuthority();
    other.operatingSystemBuild = "25e100";  // letter case makes another environment
    // Passed in last but expected first, which shows that the catalog sorts its entries.
    auto first = restorationAuthority(planWith([](auto& p) { p.modelIdentifier = "Mac15,1"; }));
    FanAutomaticRestorationAuthorityCatalog catalog({restorationAuthority(), other, first});
    ASSERT_EQ(catalog.authorities().size(), 3u);
    EXPECT_EQ(catalog.authorities()[0], first);
    // "25E100" comes before "25e100" because uppercase letters sort before lowercase ones in
    // ASCII.
    EXPECT_EQ(catalog.authorities()[1], restorationAuthority());
    EXPECT_EQ(catalog.authority("Mac16,1", "25e100", "7"), other);
    // The lookup is exact: "mac16,1" does not find "Mac16,1".
    EXPECT_EQ(catalog.authority("mac16,1", "25E100", "7"), std::nullopt);

    auto invalid = restorationAuthority();
    invalid.guardianBuild = "";
    auto research = restorationAuthority();
    // A digest from the research catalog must not give authority to write, even in an otherwise
    // valid entry.
    research.qualificationCampaignDigest = FanRecoveryResearchCatalog::digests().front();
    struct Row {
        std::vector<FanAutomaticRestorationAuthority> authorities;
        RestorationCatalogCase expected;
    };
    // The second row holds a duplicate as well as an invalid entry, and the invalid one is
    // reported although it comes last.
    const std::vector<Row> rows{
        {{restorationAuthority(), restorationAuthority()}, RestorationCatalogCase::duplicateEnvironment},
        {{restorationAuthority(), restorationAuthority(), invalid}, RestorationCatalogCase::invalidAuthority},
        {{research}, RestorationCatalogCase::researchDigestPromoted},
    };
    for (const auto& row : rows) {
        try {
            FanAutomaticRestorationAuthorityCatalog refused(row.authorities);
            ADD_FAILURE() << "catalog accepted";
        } catch (const FanAutomaticRestorationAuthorityCatalogError& error) {
            EXPECT_EQ(error.kind(), row.expected);
        }
    }
    EXPECT_TRUE(FanAutomaticRestorationAuthorityCatalog::builtIn().authorities().empty());
    // With no built-in authorities, a lookup for the environment used in these tests finds
    // nothing.
    EXPECT_EQ(FanAutomaticRestorationAuthorityCatalog::builtIn().authority("Mac16,1", "25E100", "7"), std::nullopt);
}

TEST(FanAutomaticRestorationPlanTests, MatchesOnlyTheFullObservedEnvironment) {
    const auto authority = restorationAuthority();
    // Each field is set to agree with the authority. The cases below then copy this observation
    // and spoil one part at a time.
    FanRecoveryGuardianObservation observation;
    observation.currentModelIdentifier = "Mac16,1";
    observation.currentRecoveryProfileDigest = *threeFanPlan().digest();
    observation.currentOperatingSystemBuild = "25E100";
    observation.currentGuardianBuild = "7";
    observation.currentAuthorityCampaignDigest = kCampaignDigest;
    observation.recoveryProfileReady = true;
    // The match holds even with index 7, which lies outside the three fans.
    observation.modeEvidence = FanRecoveryModeEvidence{{0, 1, 2}, {2, 7}, Date(0)};
    EXPECT_TRUE(authority.matches(observation));  // manual fans play no part

    // A missing fan and a changed order both fail: the indices must be exactly 0, 1, 2.
    for (auto indices : std::vector<std::vector<std::int64_t>>{{0, 1}, {0, 2, 1}}) {
        auto changed = observation;
        changed.modeEvidence->fanIndices = indices;
        EXPECT_FALSE(authority.matches(changed));
    }
    auto noEvidence = observation;
    // Without evidence there are no fan indices to compare, so the answer is no match rather than
    // an error.
    noEvidence.modeEvidence.reset();
    EXPECT_FALSE(authority.matches(noEvidence));
    auto notReady = observation;
    notReady.recoveryProfileReady = false;
    EXPECT_FALSE(authority.matches(notReady));
    auto otherCampaign = observation;
    // Well formed as a digest, but from another campaign than the authority's.
    otherCampaign.currentAuthorityCampaignDigest = std::string(64, 'f');
    EXPECT_FALSE(authority.matches(otherCampaign));
}

TEST(FanAutomaticRestorationPlanTests, AdmissionNeedsBothAuthoritiesToAgree) {
    const auto plan = threeFanPlan();
    // Derived from the same plan as the actuator authority, so the two agree until a case below
    // alters one field.
    const FanRecoveryAuthorityCatalog reads({profileAuthorityFor(plan)});
    // Keeps the environment fixed, so the outcomes differ only through the two catalogs. The
    // result is a variant, and std::get throws if it holds the other alternative.
    auto admit = [&](const FanRecoveryAuthorityCatalog& readCatalog,
                     const FanAutomaticRestorationAuthorityCatalog& actuatorCatalog) {
        return FanAutomaticRestorationAdmissionPolicy::admit("Mac16,1", "25E100", "7", readCatalog, actuatorCatalog);
    };
    auto admitted = admit(reads, FanAutomaticRestorationAuthorityCatalog({restorationAuthority()}));
    ASSERT_TRUE(std::holds_alternative<AdmittedFanAutomaticRestorationPlan>(admitted));
    EXPECT_EQ(std::get<AdmittedFanAutomaticRestorationPlan>(admitted).authority(), restorationAuthority());

    // Both catalogs are empty here, and the missing read authority is the one reported.
    EXPECT_EQ(std::get<RestorationPlanFailure>(admit(FanRecoveryAuthorityCatalog(), FanAutomaticRestorationAuthorityCatalog())),
              RestorationPlanFailure::readAuthorityMissing);
    EXPECT_EQ(std::get<RestorationPlanFailure>(admit(reads, FanAutomaticRestorationAuthorityCatalog())),
              RestorationPlanFailure::actuatorAuthorityMissing);

    auto moreFans = profileAuthorityFor(plan);
    // The read side now claims four fans against the plan's three, while its digest still belongs
    // to the three-fan plan.
    moreFans.fanCount = 4;
    EXPECT_EQ(std::get<RestorationPlanFailure>(admit(FanRecoveryAuthorityCatalog({moreFans}),
                                      FanAutomaticRestorationAuthorityCatalog({restorationAuthority()}))),
              RestorationPlanFailure::fanCountMismatch);
    auto otherDigest = profileAuthorityFor(plan);
    // The fan count still agrees, so the check gets as far as the digest.
    otherDigest.validatedProfileDigest = std::string(64, 'a');
    EXPECT_EQ(std::get<RestorationPlanFailure>(admit(FanRecoveryAuthorityCatalog({otherDigest}),
                                      FanAutomaticRestorationAuthorityCatalog({restorationAuthority()}))),
              RestorationPlanFailure::profileDigestMismatch);
    auto otherCampaign = profileAuthorityFor(plan);
    // Fan count and digest agree, yet evidence from different campaigns must not be combined.
    otherCampaign.qualificationCampaignDigest = std::string(64, 'f');
    EXPECT_EQ(std::get<RestorationPlanFailure>(admit(FanRecoveryAuthorityCatalog({otherCampaign}),
                                      FanAutomaticRestorationAuthorityCatalog({restorationAuthority()}))),
              RestorationPlanFailure::campaignMismatch);
}

TEST(FanAutomaticRestorationPlanTests, JSONOmitsAnAbsentForceTestType) {
    const auto json = encodeJSON(threeFanPlan());
    // The key is left out altogether, not written as null, and decoding has to turn its absence
    // back into an empty optional.
    EXPECT_EQ(json.find("forceTestDataType"), std::string::npos);
    EXPECT_EQ(decodeJSON<FanAutomaticRestorationPlan>(json), threeFanPlan());
    const auto authority = restorationAuthority();
    EXPECT_EQ(decodeJSON<FanAutomaticRestorationAuthority>(encodeJSON(authority)), authority);
    // Only the force-test type may be absent; a plan with nothing but its schema version is
    // refused.
    EXPECT_THROW(decodeJSON<FanAutomaticRestorationPlan>(R"({"schemaVersion":1})"), DecodingError);
}

}  // namespace
}  // namespace zolvat
