/*
 * Checks when a hardware manager will draft a qualification campaign and what the draft then
 * contains. Each test begins with qualify(), which builds a new simulated suite, runs a real
 * session to its end and leaves the manager able to make a draft. Several tests then change an
 * input, such as the stored session, a signature, a system value or a proof, and ask for the draft
 * again. The draft follows the current state at each request, so a change shows in the next call
 * on the same manager.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/hardware/HardwareHelperManager.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"
#include "tests/support/KernelReleases.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using Check = HardwareQualificationCampaignCheck;
using CampaignOutcome = HardwareQualificationCampaignOutcome;

// A healthy, trusted suite whose helper answers with full snapshots, qualified by a real session.
struct CampaignTest : ::testing::Test {
    // Declared before the manager so that it is destroyed after it: the manager's system reader
    // points back into this fixture.
    std::unique_ptr<HardwareSuiteFixture> suite = std::make_unique<HardwareSuiteFixture>();
    std::unique_ptr<HardwareHelperManager> manager;

    void qualify(const std::string& model = "Mac16,1", const std::string& operatingSystemBuild = "25E100") {
        // The old manager goes first, because it still holds a reader that points to the suite
        // replaced on the next line.
        manager.reset();
        suite = std::make_unique<HardwareSuiteFixture>();
        // These replace the fixture's own Mac16,6 and 25E100 before the session starts, so the
        // receipts carry the values of the case.
        suite->systemValues["hw.model"] = model;
        suite->systemValues["kern.osversion"] = operatingSystemBuild;
        suite->enableSuite();
        suite->sensors = [](Date at) { return helpertest::validSnapshot(at); };
        manager = suite->makeManager();
        manager->updateDisplayCapability(1, 1, false);
        // The first run of the loop finishes the manager's start-up work, so the session begins
        // with a settled suite. The sixty simulated seconds further down give it time to gather
        // its evidence.
        suite->loop.runUntilIdle();
        manager->startQualificationSession();
        suite->loop.runUntilIdle();
        suite->loop.advance(60);
        ASSERT_EQ(session().status, HardwareQualificationSessionStatus::qualified);
    }
    // Both the manager and its optional session must be present, so qualify() has to run first.
    const HardwareQualificationSession& session() const { return *manager->qualificationSession().value(); }
    void editSession(const std::function<void(HardwareQualificationSession&)>& edit) {
        // Edits a copy, so the manager gets the finished session in one call and never sees it
        // half changed.
        auto changed = session();
        edit(changed);
        manager->setQualificationSessionForTesting(changed);
    }
    static CampaignOutcome outcome(const HardwareQualificationCampaign& campaign, Check check) {
        for (const auto& result : campaign.results) {
            if (result.check == check) return result.outcome;
        }
        // No test here expects failed, so a missing result also makes the caller's comparison
        // fail.
        ADD_FAILURE() << "no result for " << toString(check);
        return CampaignOutcome::failed;
    }
};

// Runs two models because the fan check depends on the model: with no proof stored, it is not
// applicable on Mac16,1 but still to be run on Mac16,6.
TEST_F(CampaignTest, AQualifiedSessionWithoutProofsBindsTheSignedBuilds) {
    struct Case {
        const char* model;
        CampaignOutcome fanRecovery;
    };
    for (const Case& c : {Case{"Mac16,1", CampaignOutcome::notApplicable}, Case{"Mac16,6", CampaignOutcome::notRun}}) {
        SCOPED_TRACE(c.model);
        qualify(c.model);
        const auto campaign = manager->qualificationCampaign();
        ASSERT_TRUE(campaign);
        // The session's own digest is the evidence for checks that the session itself proved; it
        // is compared below at positions 0, 2 and 3.
        const auto digest = HardwareQualificationCampaignPolicy::sessionSHA256(session());
        EXPECT_EQ(campaign->campaignID, session().id);
        // With no proof stored, the last update of the session is what dates the draft.
        EXPECT_EQ(campaign->generatedAt, session().lastUpdatedAt);
        EXPECT_EQ(campaign->machineModelIdentifier, c.model);
        EXPECT_EQ(campaign->operatingSystemBuild, "25E100");
        EXPECT_EQ(campaign->qualificationSessionSHA256, digest);
        ASSERT_EQ(campaign->artifacts.size(), 3u);
        EXPECT_EQ(campaign->artifacts[1].role, HardwareQualificationArtifactRole::helper);
        EXPECT_EQ(campaign->artifacts[1].build, session().receipts[0].helperBuild);
        // signingInformation() gives every program the same 32 bytes of 0xab, so the expected text
        // has 64 hexadecimal digits.
        EXPECT_EQ(campaign->artifacts[1].codeDirectoryHash, hexEncoded(Bytes(32, 0xab)));
        // The order matters as well as the count, because these tests read positions 0, 2, 3 and 4
        // directly.
        ASSERT_EQ(campaign->results.size(), 8u);
        EXPECT_EQ(campaign->results[0].evidenceSHA256, digest);
        EXPECT_EQ(outcome(*campaign, Check::repeatedSensorTopology), CampaignOutcome::passed);
        // The helper's snapshots qualify powermetrics; the controlled display verified its rollback.
        EXPECT_EQ(outcome(*campaign, Check::powermetricsRepeatability), CampaignOutcome::passed);
        EXPECT_EQ(campaign->results[2].evidenceSHA256, digest);
        EXPECT_EQ(outcome(*campaign, Check::displayBrightnessRollback), CampaignOutcome::passed);
        EXPECT_EQ(campaign->results[3].evidenceSHA256, digest);
        // qualify() runs the session alone and leaves no proof for these three, so they count as
        // not run rather than failed.
        for (const auto check : {Check::helperRestart, Check::guardianCrashRecovery, Check::systemSleepWake}) {
            EXPECT_EQ(outcome(*campaign, check), CampaignOutcome::notRun) << toString(check);
        }
        EXPECT_EQ(outcome(*campaign, Check::fanEmergencyRecovery), c.fanRecovery);
        const auto json = manager->qualificationCampaignJSON();
        ASSERT_TRUE(json);
        EXPECT_NE(json->find(session().id.uuidString()), std::string::npos);
    }
}

// Each case starts from a suite that does give a draft and then breaks one thing, so the refusal
// can be put down to that change.
TEST_F(CampaignTest, AnyBrokenBindingRefusesTheCampaign) {
    struct Case {
        const char* name;
        std::function<void(CampaignTest&)> breakIt;
    };
    const std::vector<Case> cases{
        {"collecting session",
         [](CampaignTest& t) { t.editSession([](auto& s) { s.status = HardwareQualificationSessionStatus::collecting; }); }},
        {"no receipts", [](CampaignTest& t) { t.editSession([](auto& s) { s.receipts.clear(); }); }},
        {"no guardian build", [](CampaignTest& t) { t.editSession([](auto& s) { s.receipts[0].guardianBuild.reset(); }); }},
        {"unreadable system build", [](CampaignTest& t) { t.suite->systemValues.erase("kern.osversion"); }},
        {"missing application",
         [](CampaignTest& t) { std::filesystem::remove(t.suite->bundle() / "Contents/MacOS/Zolvat"); }},
        {"guardian of another team",
         [](CampaignTest& t) {
             // The key must be the very path the fixture's constructor registered, since
             // operator[] would add a new entry for another one. std::get throws unless the entry
             // holds signing information.
             auto& answer = t.suite->codeIdentity.staticCode[t.suite->bundle() / "Contents/Resources/ZolvatFanGuardian"];
             std::get<platform::CodeSigningInformation>(answer).teamIdentifier = "ZZZZ999999";
         }},
        {"helper without a certificate",
         [](CampaignTest& t) {
             // The fixture's one certificate is removed while identifier, team and hash stay
             // right, so the empty list alone decides.
             auto& answer = t.suite->codeIdentity.staticCode[t.suite->helperExecutable()];
             std::get<platform::CodeSigningInformation>(answer).certificates.clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new suite for each case also brings back what an earlier case took away, such as the
        // application file or the system build.
        qualify();
        ASSERT_TRUE(manager->qualificationCampaign());
        c.breakIt(*this);
        EXPECT_FALSE(manager->qualificationCampaign());
        EXPECT_FALSE(manager->qualificationCampaignJSON());
    }
}

// The receipts and the draft name the running kernel's release as the platform's reader makes it
// a build: a distribution's own release names (Debian's "+deb13", WSL2's 34 bytes) must not refuse
// the draft.
TEST_F(CampaignTest, KernelReleasesOfEveryDistributionGiveAnAcceptedDraft) {
    for (const auto& release : testing::kKernelReleases) {
        SCOPED_TRACE(release.distribution);
        const auto build = testing::operatingSystemBuildOf(release);
        ASSERT_TRUE(build);
        // The build goes in as kern.osversion, so it has to pass through the session and its
        // receipts before the draft is compared with it.
        qualify("Mac16,1", *build);
        const auto campaign = manager->qualificationCampaign();
        ASSERT_TRUE(campaign);
        EXPECT_EQ(campaign->operatingSystemBuild, *build);
        EXPECT_TRUE(manager->qualificationCampaignJSON());
    }
}

TEST_F(CampaignTest, StoredProofsDateTheCampaignEvenWhenTheirEvidenceIsUnusable) {
    qualify();
    // The restart campaign runs against the qualified suite and leaves a proof.
    manager->startHelperRestartCampaign();
    suite->loop.runUntilIdle();
    // A new instance ID makes later health answers look like those of a restarted helper. It
    // changes after the campaign has begun, so the old ID can serve as the state before the
    // restart.
    suite->helperInstance = UUID::random();
    suite->loop.advance(2);
    ASSERT_TRUE(manager->helperRestartProof().value());
    auto proof = *manager->helperRestartProof().value();

    auto campaign = manager->qualificationCampaign();
    ASSERT_TRUE(campaign);
    EXPECT_EQ(outcome(*campaign, Check::helperRestart), CampaignOutcome::passed);
    EXPECT_EQ(campaign->results[4].evidenceSHA256, HardwareServiceRestartProofPolicy::digest(proof));

    // A proof that no longer validates still counts for the date, never for the check.
    proof.after.observedAt = Date(session().lastUpdatedAt.timeIntervalSinceReferenceDate + 500);
    // Equal IDs before and after show no restart, so the proof fails validation. Its time was
    // moved 500 seconds past the session's last update, which makes it the later of the two dates.
    proof.after.helperInstanceID = proof.before.helperInstanceID;
    manager->setHelperRestartProofForTesting(proof);
    EXPECT_FALSE(manager->helperRestartProofJSON());
    campaign = manager->qualificationCampaign();
    ASSERT_TRUE(campaign);
    EXPECT_EQ(campaign->generatedAt, proof.after.observedAt);
    EXPECT_EQ(outcome(*campaign, Check::helperRestart), CampaignOutcome::notRun);
    EXPECT_FALSE(campaign->results[4].evidenceSHA256);
}

TEST_F(CampaignTest, TheReceiptExportValidatesAtTheGivenTime) {
    qualify();
    const Date now = suite->clock.now();
    const auto json = manager->qualificationReceiptJSON(now);
    ASSERT_TRUE(json);
    // The spaces around the colon belong to the expected text, so a change in the encoder's layout
    // would fail here too.
    EXPECT_NE(json->find("\"machineModelIdentifier\" : \"Mac16,1\""), std::string::npos);
    // A receipt for a moment before the evidence was gathered does not validate.
    EXPECT_FALSE(manager->qualificationReceiptJSON(Date(now.timeIntervalSinceReferenceDate - 3600)));
}

}  // namespace
}  // namespace zolvat
