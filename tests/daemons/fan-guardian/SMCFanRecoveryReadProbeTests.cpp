/*
 * Checks the probe that reads the fan controller for the guardian, in its two uses. A
 * qualification compares the machine with the profile of its model and reads it in two passes; a
 * shape discovery takes the fan count from the SMC itself and reports what it finds. Tests alter
 * the simulated keys or kernel texts, make a probe on that machine and compare the outcome, in
 * several cases also asserting that no SMC connection stays open.
 */
#include "daemons/fan-guardian/SMCFanRecoveryReadProbe.hpp"

#include <gtest/gtest.h>

#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"
#include "tests/support/KernelReleases.hpp"

namespace zolvat {
namespace {

using RecoveryReadState = FanGuardianRecoveryReadState;
using testing_daemons::SimulatedFanMac;

class FanProbeTest : public ::testing::Test, public SimulatedFanMac {};

TEST_F(FanProbeTest, QualifiesTwoPassesHalfASecondApartAndClosesTheConnection) {
    const Date start = clock.now();
    // Fan 1 is set to manual and fan 0 keeps mode 0, so the manual list must hold index 1 alone.
    smc->setKey("F1Md", "ui8 ", {1});
    const auto result = probe().readQualification();
    ASSERT_EQ(result.state, RecoveryReadState::candidateReadQualified);
    ASSERT_TRUE(result.qualification);
    EXPECT_EQ(result.qualification->modelIdentifier, "Mac16,6");
    EXPECT_EQ(result.qualification->modeEvidence.fanIndices, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(result.qualification->modeEvidence.manualFanIndices, (std::vector<std::int64_t>{1}));
    // The pause is what moves the clock here, so a stamp of start + 0.5 is taken after it, not at
    // the first pass.
    EXPECT_EQ(result.qualification->observedAt, start + 0.5);
    EXPECT_EQ(pauses, (std::vector<double>{0.5}));
    EXPECT_EQ(smc->openConnections(), 0u);
}

TEST_F(FanProbeTest, FailuresBecomeReadStatesWithoutAQualification) {
    struct Case {
        const char* name;
        std::function<void(SimulatedFanMac&)> arrange;
        RecoveryReadState expected;
        // Zero requires a refusal before the first SMC call and 2 a stop right after the fan
        // count; 1000 is a loose bound for the cases that read further.
        std::size_t maximumCalls;
    };
    const Case cases[] = {
        {"model without a research profile", [](auto& t) { t.kernel["hw.model"] = "MacBookPro16,1"; },
         RecoveryReadState::unsupportedModel, 0},
        {"model unreadable", [](auto& t) { t.kernel.erase("hw.model"); }, RecoveryReadState::unsupportedModel, 0},
        {"no SMC", [](auto& t) { t.smc->setAvailable(false); }, RecoveryReadState::smcUnavailable, 0},
        {"fan count differs from the profile", [](auto& t) { t.smc->setKey("FNum", "ui8 ", {1}); },
         RecoveryReadState::candidateMismatch, 2},
        {"required mode key missing", [](auto& t) { t.smc->removeKey("F0Md"); }, RecoveryReadState::smcUnavailable, 1000},
        {"other spelling of the mode key exists", [](auto& t) { t.smc->setKey("F0md", "ui8 ", {0}); },
         RecoveryReadState::candidateMismatch, 1000},
        {"force-test key missing where the profile needs it", [](auto& t) { t.smc->removeKey("Ftst"); },
         RecoveryReadState::candidateMismatch, 1000},
        {"firmware rejects a read", [](auto& t) { t.smc->setResultOverride(1); }, RecoveryReadState::smcUnavailable, 1000},
    };
    for (const auto& c : cases) {
        // A new machine per row keeps one row's missing key or changed model out of the next.
        SimulatedFanMac fresh;
        c.arrange(fresh);
        const auto result = fresh.probe().readQualification();
        EXPECT_EQ(result.state, c.expected) << c.name;
        EXPECT_EQ(result.qualification, std::nullopt) << c.name;
        EXPECT_LE(fresh.smc->callCount(), c.maximumCalls) << c.name;
        EXPECT_EQ(fresh.smc->openConnections(), 0u) << c.name;
    }
}

TEST_F(FanProbeTest, LowercaseProfileTreatsTheUppercaseKeyAsAnAlternateOnly) {
    kernel["hw.model"] = "Mac17,7";
    // This model's profile does without the key that Mac16,6 needs, so its absence is no mismatch
    // here.
    smc->removeKey("Ftst");
    for (const char* fan : {"0", "1"}) {
        smc->removeKey(std::string("F") + fan + "Md");
        smc->setKey(std::string("F") + fan + "md", "ui8 ", {0});
    }
    EXPECT_EQ(probe().readQualification().state, RecoveryReadState::candidateReadQualified);
    // Fan 0 is left without a mode key in either spelling, which is reported as an unavailable SMC
    // and not as a mismatch.
    smc->removeKey("F0md");
    EXPECT_EQ(probe().readQualification().state, RecoveryReadState::smcUnavailable);
}

TEST_F(FanProbeTest, DiscoversTheShapeFromTheSMCsOwnFanCount) {
    const auto report = probe().discoverShape("19");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->modelIdentifier, "Mac16,6");
    EXPECT_EQ(report->operatingSystemBuild, "25A354");
    EXPECT_EQ(report->helperBuild, "19");
    EXPECT_EQ(report->fanCount, 2);
    EXPECT_EQ(report->modeKeyVariant, FanModeKeyVariant::uppercaseM);
    EXPECT_EQ(report->forceTestBehavior, FanForceTestBehavior::requiredForManualMode);
    EXPECT_FALSE(report->writesPerformed);
    EXPECT_FALSE(report->canAuthorizeControl);

    smc->removeKey("Ftst");
    // The same missing key that makes a qualification a mismatch is here a finding to report.
    EXPECT_EQ(probe().discoverShape("19")->forceTestBehavior, FanForceTestBehavior::absent);
}

TEST_F(FanProbeTest, DiscoveryGivesNoneForAnImpossibleCountOrAMissingIdentity) {
    // Zero and nine lie on either side of the accepted counts; the cast prints the count as a
    // number, since a std::uint8_t would print as a character.
    for (std::uint8_t count : {0, 9}) {
        smc->setKey("FNum", "ui8 ", {count});
        EXPECT_EQ(probe().discoverShape("19"), std::nullopt) << int(count);
    }
    // A valid count is put back so that the missing build text alone can cause the empty result.
    smc->setKey("FNum", "ui8 ", {2});
    kernel.erase("kern.osversion");
    EXPECT_EQ(probe().discoverShape("19"), std::nullopt);
    EXPECT_EQ(smc->openConnections(), 0u);
}

// The guardian binds its identity and its shape reports to the kernel release as the platform's
// reader makes it a build: on every distribution both must hold.
TEST_F(FanProbeTest, KernelReleasesOfEveryDistributionGiveAValidIdentityAndReport) {
    for (const auto& release : testing::kKernelReleases) {
        SCOPED_TRACE(release.distribution);
        const auto build = testing::operatingSystemBuildOf(release);
        ASSERT_TRUE(build);
        kernel["kern.osversion"] = *build;
        const auto capture = identity().captureIdentity();
        // The capture is a variant; the pointer is null when it holds anything but an identity,
        // which the assertion turns into a failure.
        const auto* captured = std::get_if<FanRecoverySystemIdentity>(&capture);
        ASSERT_TRUE(captured);
        EXPECT_TRUE(captured->isValid());
        EXPECT_EQ(captured->operatingSystemBuild, *build);
        const auto report = probe().discoverShape("19");
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->isValidReadOnlyReport());
        EXPECT_EQ(report->operatingSystemBuild, *build);
    }
}

}  // namespace
}  // namespace zolvat
