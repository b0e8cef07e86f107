/*
 * Checks the catalog of research profiles, the digests made from profiles and fan sets, and the
 * separate catalog of authorities. Digest functions return nothing for malformed input, so no
 * digest can stand for an incomplete description. The authority catalog instead throws from its
 * constructor, so a catalog that exists has passed its checks. The two catalogs meet in one rule:
 * the digest of a research profile may not be entered as a validated one.
 */
#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include <gtest/gtest.h>

#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/records/TextChecks.hpp"

namespace zolvat {
namespace {

// The lookup is an exact comparison that minds upper and lower case, and an unknown model gives
// nothing rather than a nearby profile.
TEST(FanRecoveryResearchCatalogTests, LooksUpExactModelIdentifiers) {
    auto profile = FanRecoveryResearchCatalog::profile("Mac17,7");
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->fanCount, 2);
    EXPECT_EQ(profile->modeKeyVariant, FanModeKeyVariant::lowercaseM);
    EXPECT_EQ(profile->forceTestBehavior, FanForceTestBehavior::absent);
    EXPECT_EQ(FanRecoveryResearchCatalog::profile("Mac16,6")->forceTestBehavior,
              FanForceTestBehavior::requiredForManualMode);
    EXPECT_EQ(FanRecoveryResearchCatalog::profile("mac16,6"), std::nullopt);
    EXPECT_EQ(FanRecoveryResearchCatalog::profile("Mac16,1"), std::nullopt);
}

TEST(FanRecoveryResearchCatalogTests, EveryProfileCarriesThePinnedRevision) {
    const auto revision = FanRecoveryResearchCatalog::sourceRevision;
    EXPECT_EQ(revision.size(), 40u);
    EXPECT_FALSE(containsNonLowercaseHexCharacter(revision));
    // The count is fixed so that a profile added to the catalog has to be noticed here.
    ASSERT_EQ(FanRecoveryResearchCatalog::profiles().size(), 2u);
    for (const auto& profile : FanRecoveryResearchCatalog::profiles()) EXPECT_EQ(profile.sourceRevision, revision);
}

using ResearchCatalogCase = FanRecoveryAuthorityCatalogError::Case;

TEST(FanRecoveryResearchCatalogTests, ProfileDigestsNeedAWellFormedProfile) {
    auto mac16 = FanRecoveryResearchCatalog::profile("Mac16,6");
    auto mac17 = FanRecoveryResearchCatalog::profile("Mac17,7");
    ASSERT_TRUE(mac16 && mac17);
    ASSERT_TRUE(mac16->digest() && mac17->digest());
    EXPECT_NE(mac16->digest(), mac17->digest());
    EXPECT_EQ(mac16->digest()->size(), 64u);

    // Each call changes its own copy of the valid profile, so any missing digest is due to that
    // one change.
    auto changed = [&](auto change) {
        auto profile = *mac16;
        change(profile);
        return profile.digest();
    };
    EXPECT_EQ(changed([](auto& p) { p.sourceRevision += "a"; }), std::nullopt);
    EXPECT_EQ(changed([](auto& p) { p.sourceRevision.pop_back(); }), std::nullopt);
    EXPECT_EQ(changed([](auto& p) { p.sourceRevision[0] = 'A'; }), std::nullopt);
    EXPECT_EQ(changed([](auto& p) { p.fanCount = 9; }), std::nullopt);
    // 33 characters are one too many for a model; the last line shows that 32 still give a digest.
    EXPECT_EQ(changed([](auto& p) { p.modelIdentifier = std::string(33, 'M'); }), std::nullopt);
    EXPECT_TRUE(changed([](auto& p) { p.modelIdentifier = std::string(32, 'M'); }));
}

TEST(FanRecoveryResearchCatalogTests, FanSetDigestNeedsAStrictModelAndACompleteSet) {
    auto digest = FanRecoveryFanSetDigest::digest("Mac16,6", {0, 1});
    ASSERT_TRUE(digest);
    // Pins the exact parts that are hashed: a versioned label, the model, and the indices joined
    // by commas. Changing any of them would change the digests for the same machine.
    EXPECT_EQ(digest, fanControlDigest({"zolvat.fan-set.v1", "Mac16,6", "0,1"}));
    // The indices must count up from 0 without a gap. The sets fail for order, a gap, a repeat,
    // being empty, and holding nine fans.
    for (const auto& indices : std::vector<std::vector<std::int64_t>>{{1, 0}, {0, 2}, {0, 0}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}) {
        EXPECT_EQ(FanRecoveryFanSetDigest::digest("Mac16,6", indices), std::nullopt);
    }
    for (std::string_view model : {"Mac16-6", "Mac16.6", ""}) {
        EXPECT_EQ(FanRecoveryFanSetDigest::digest(model, {0, 1}), std::nullopt) << model;
    }
}

// The guardian build is part of the environment that identifies an authority, so varying it gives
// entries that can stand side by side.
FanRecoveryProfileAuthority researchAuthority(std::string guardianBuild = "7") {
    return {"Mac16,6", 2, std::string(64, 'b'), std::string(64, 'c'), "25E100", std::move(guardianBuild)};
}

TEST(FanRecoveryResearchCatalogTests, AuthorityCatalogRefusesAndSorts) {
    // Passed in as "8" and then "7", and expected in the order "7", "8": the catalog sorts its
    // entries, so their order doesn't depend on the caller.
    FanRecoveryAuthorityCatalog catalog({researchAuthority("8"), researchAuthority("7")});
    ASSERT_EQ(catalog.authorities().size(), 2u);
    EXPECT_EQ(catalog.authorities()[0].guardianBuild, "7");
    EXPECT_EQ(catalog.authority("Mac16,6", "25E100", "8"), researchAuthority("8"));
    EXPECT_TRUE(FanRecoveryAuthorityCatalog::builtIn().authorities().empty());

    // An authority whose campaign digest equals its profile digest is invalid in itself, whatever
    // else the catalog holds.
    auto sameDigests = researchAuthority();
    sameDigests.qualificationCampaignDigest = sameDigests.validatedProfileDigest;
    // Build "9" keeps this entry apart from the others, so it can't be refused as a duplicate.
    auto research = researchAuthority("9");
    research.validatedProfileDigest = *FanRecoveryResearchCatalog::profile("Mac16,6")->digest();
    auto duplicate = researchAuthority();
    // The digest differs but the environment is the same, which is enough for a duplicate.
    duplicate.validatedProfileDigest = std::string(64, 'd');
    struct Row {
        std::vector<FanRecoveryProfileAuthority> authorities;
        ResearchCatalogCase expected;
    };
    // In the first row the research entry comes first, yet the expected case is the invalid one
    // behind it. The validity of the entries is thus settled before research digests are looked
    // for.
    const std::vector<Row> rows{
        {{research, sameDigests}, ResearchCatalogCase::invalidAuthority},
        {{researchAuthority(), research}, ResearchCatalogCase::researchDigestPromoted},
        {{researchAuthority(), duplicate}, ResearchCatalogCase::duplicateEnvironment},
    };
    for (const auto& row : rows) {
        try {
            FanRecoveryAuthorityCatalog refused(row.authorities);
            // Reached just when the constructor didn't throw, so a catalog that is wrongly
            // accepted fails the test.
            ADD_FAILURE() << "catalog accepted";
        } catch (const FanRecoveryAuthorityCatalogError& error) {
            EXPECT_EQ(error.kind(), row.expected);
        }
    }
}

}  // namespace
}  // namespace zolvat
