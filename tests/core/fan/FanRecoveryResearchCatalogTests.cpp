#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include <gtest/gtest.h>

#include "core/records/SharedHelpers.hpp"

namespace zolvat {
namespace {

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
    ASSERT_EQ(FanRecoveryResearchCatalog::profiles().size(), 2u);
    for (const auto& profile : FanRecoveryResearchCatalog::profiles()) EXPECT_EQ(profile.sourceRevision, revision);
}

}  // namespace
}  // namespace zolvat
