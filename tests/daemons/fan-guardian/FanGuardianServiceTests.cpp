/*
 * Runs the guardian service in the test process against a simulated fan controller, kernel texts
 * and a manual clock, and checks its answers. A test starts the service through the fixture, hands
 * it a request envelope and unpacks the response variant into a health value or a rejection code.
 * The simulated machine is shared with the running service, so a test can change it after the
 * start and see which answers rest on the startup probe and which on a new read.
 */
#include "daemons/fan-guardian/FanGuardianService.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing_daemons::SimulatedFanMac;

// Inheriting the simulated machine makes its clock, SMC and kernel texts members of the fixture,
// and GoogleTest builds a new fixture per test, so no change leaks into another test.
class FanGuardianServiceTest : public ::testing::Test, public SimulatedFanMac {
protected:
    // The owner defaults to the user running the tests, who also owns the temporary folder, so
    // provisioning succeeds without root; another number makes it fail.
    FanGuardianConfiguration configuration(std::uint32_t owner = getuid()) {
        return {folder.path(), {"Zolvat", "Guardian"}, owner, static_cast<std::uint32_t>(getgid())};
    }

    std::unique_ptr<FanGuardianService> start(std::uint32_t owner = getuid()) {
        return std::make_unique<FanGuardianService>(configuration(owner), probe(), identity(), clock);
    }

    // A new identifier and the current stamp keep a request clear of the replay and age checks
    // unless a test alters them.
    FanGuardianRequestEnvelope request(FanGuardianRequest kind) {
        return {UUID::random(), 5, clock.now(), std::move(kind)};
    }

    FanGuardianHealth health(FanGuardianService& service) {
        const auto response = service.handle(request(FanGuardianRequest::health()));
        const auto* answer = std::get_if<FanGuardianResponse::Health>(&response.response.value);
        // Throwing ends the test at once on another kind of answer, where a null pointer would
        // otherwise be read.
        if (!answer) throw std::runtime_error("not a health answer");
        return answer->health;
    }

    static std::optional<FanGuardianRejectionCode> rejection(const FanGuardianResponseEnvelope& response) {
        const auto* rejected = std::get_if<FanGuardianResponse::Rejected>(&response.response.value);
        if (!rejected) return std::nullopt;
        return rejected->code;
    }

    zolvat::testing::TemporaryDirectory folder;
};

TEST_F(FanGuardianServiceTest, HealthReportsTheStartupProbeUntilItIsTooOld) {
    auto service = start();
    EXPECT_TRUE(service->journalProvisioned());
    const auto first = health(*service);
    EXPECT_EQ(first.protocolVersion, 5);
    EXPECT_EQ(first.build, "7");
    EXPECT_EQ(first.instanceID, service->instanceID());
    EXPECT_EQ(first.recoveryReadState, FanGuardianRecoveryReadState::candidateReadQualified);
    EXPECT_FALSE(first.recoveryBackendReady);  // no authority, no restoration backend
    EXPECT_EQ(first.journalState, FanGuardianJournalState::absent);

    // A health request does not probe again: the machine is unchanged, yet 601 s later the startup
    // result no longer counts.
    clock.advance(601);
    EXPECT_EQ(health(*service).recoveryReadState, FanGuardianRecoveryReadState::notProbed);
}

TEST_F(FanGuardianServiceTest, JournalStateFollowsTheFolderAndFile) {
    {
        auto service = start();
        const auto file = configuration().journalDirectory() / "fan-recovery-v1.json";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the health request reads the file.
        std::ofstream(file) << "not a journal";
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(health(*service).journalState, FanGuardianJournalState::invalid);
    }
    // A folder chain owned by another user fails provisioning; the guardian keeps answering.
    auto service = start(getuid() + 1);
    EXPECT_FALSE(service->journalProvisioned());
    EXPECT_EQ(health(*service).journalState, FanGuardianJournalState::storeUnavailable);
}

TEST_F(FanGuardianServiceTest, RefusesReplaysAndEveryWriteSideRequest) {
    auto service = start();
    const auto once = request(FanGuardianRequest::health());
    EXPECT_EQ(rejection(service->handle(once)), std::nullopt);
    EXPECT_EQ(rejection(service->handle(once)), FanGuardianRejectionCode::replayedRequest);
    // A new identifier is used here, so the refusal comes from the request's kind and not from the
    // replay check.
    EXPECT_EQ(rejection(service->handle(request(FanGuardianRequest::emergencyRestore(UUID::random())))),
              FanGuardianRejectionCode::recoveryBackendUnavailable);
    EXPECT_EQ(rejection(service->handle(request(FanGuardianRequest::controllerHeartbeat(
                  {UUID::random(), UUID::random(), clock.now()})))),
              FanGuardianRejectionCode::recoveryBackendUnavailable);
}

TEST_F(FanGuardianServiceTest, ARequestStampedAheadIsRefusedAsAReplayUntilItsStampExpires) {
    auto service = start();
    auto ahead = request(FanGuardianRequest::health());
    ahead.sentAt = clock.now() + 2;
    // Sent at T with stamp T + 2, the request stays acceptable until T + 7, so its identifier must
    // be remembered for 7 s. Remembering it for 5 s from arrival would let it through a second
    // time.
    EXPECT_EQ(rejection(service->handle(ahead)), std::nullopt);
    clock.advance(7);  // the stamp is exactly 5 s old: still accepted
    EXPECT_EQ(rejection(service->handle(ahead)), FanGuardianRejectionCode::replayedRequest);
    clock.advance(0.001);
    EXPECT_EQ(rejection(service->handle(ahead)), FanGuardianRejectionCode::requestExpired);
}

TEST_F(FanGuardianServiceTest, RecoveryShapeComesFromAFreshProbeOrIsUnavailable) {
    auto service = start();
    const auto response = service->handle(request(FanGuardianRequest::recoveryShape()));
    const auto* shape = std::get_if<FanGuardianResponse::RecoveryShape>(&response.response.value);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->evidence.guardianBuild, "7");
    EXPECT_EQ(shape->evidence.report.helperBuild, "19");  // the paired helper's, which relays it
    EXPECT_EQ(shape->evidence.guardianInstanceID, service->instanceID());
    EXPECT_EQ(shape->evidence.report.fanCount, 2);

    // The shape is read anew for the request: the startup probe saw two fans, and the nine set now
    // must spoil this answer.
    smc->setKey("FNum", "ui8 ", {9});
    EXPECT_EQ(rejection(service->handle(request(FanGuardianRequest::recoveryShape()))),
              FanGuardianRejectionCode::recoveryShapeUnavailable);
}

TEST_F(FanGuardianServiceTest, AnUnreadableMachineStartsWithItsReadState) {
    smc->setAvailable(false);
    auto service = start();
    EXPECT_EQ(health(*service).recoveryReadState, FanGuardianRecoveryReadState::smcUnavailable);
    // The SMC is still unavailable, so this result also shows that the model is judged before the
    // SMC.
    kernel["hw.model"] = "MacBookPro16,1";
    EXPECT_EQ(health(*start()).recoveryReadState, FanGuardianRecoveryReadState::unsupportedModel);
}

TEST(FanGuardianCaptureTest, ProbeResultsMapToCaptures) {
    using State = FanGuardianRecoveryReadState;
    EXPECT_EQ(qualificationCapture({State::unsupportedModel, std::nullopt}),
              FanRecoveryQualificationCapture::unsupportedModel());
    EXPECT_EQ(qualificationCapture({State::smcUnavailable, std::nullopt}),
              FanRecoveryQualificationCapture::smcUnavailable());
    // A qualified state without its qualification has no evidence to pass on, so it counts as a
    // mismatch.
    EXPECT_EQ(qualificationCapture({State::candidateReadQualified, std::nullopt}),
              FanRecoveryQualificationCapture::candidateMismatch());
    EXPECT_EQ(qualificationCapture({State::identityChanged, std::nullopt}),
              FanRecoveryQualificationCapture::candidateMismatch());
}

}  // namespace
}  // namespace zolvat
