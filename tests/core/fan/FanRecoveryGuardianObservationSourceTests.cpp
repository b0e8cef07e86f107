/*
 * Checks how the observation source combines an identity, a read qualification and a second
 * identity into a read state and an admission. The identity is read on both sides of the
 * qualification, so a change in between is noticed. A harness scripts the answers and logs the
 * calls, which shows where a failure ends the sequence. The last test calls the preflight policy
 * directly and settles which failure is reported when the capture and the identity are both bad.
 */
#include "core/fan/FanRecoveryGuardianObservationSource.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zolvat {
namespace {

using ObservationSourceReadState = FanGuardianRecoveryReadState;
using ObservationSourceReason = FanRecoveryObservationAdmissionReason;
using ObservationSourceAdmission = FanRecoveryObservationAdmission;
using Capture = FanRecoveryQualificationCapture;
using SourceIdentityError = FanRecoverySystemIdentityError;

// Both identity reads return this value by default. The change cases alter one field of it.
const FanRecoverySystemIdentity kObservationSourceIdentity{"boot-12-5", "Mac16,6", "25E100", "7"};
const Date kObservationSourceNow(1000);

// By default the read is 1 s old, inside the 2 s the harness allows. The same time goes into the
// mode evidence and the qualification, so a test ages both together.
Capture qualified(Date observedAt = kObservationSourceNow - 1) {
    return Capture::qualified(FanRecoveryReadQualification{
        "Mac16,6", 2, std::string(64, 'c'), FanRecoveryModeEvidence{{0, 1}, {}, observedAt}, observedAt});
}

// A source over scripted captures that records the order of the calls.
struct ObservationSourceHarness {
    // One entry for each of the two reads in a preflight. Reading past the end of a deque is
    // undefined, so a test that scripts a single identity relies on the sequence stopping there,
    // and a second preflight would need the list refilled.
    std::deque<FanRecoverySystemIdentityCapture> identities{kObservationSourceIdentity, kObservationSourceIdentity};
    Capture capture = qualified();
    std::vector<std::string> calls;

    FanRecoveryObservationPreflight preflight() {
        // The callbacks capture this harness by pointer, which holds because the source lives only
        // for this call.
        FanRecoveryGuardianObservationSource source{
            [this] {
                calls.push_back("identity");
                // Copied before the pop, since a reference to the front element would dangle
                // afterwards.
                auto next = identities.front();
                identities.pop_front();
                return next;
            },
            [this] {
                calls.push_back("qualification");
                return capture;
            },
            FanRecoveryAuthorityCatalog::builtIn(),
            FanAutomaticRestorationAuthorityCatalog::builtIn(),
            Seconds(2),
            [this] {
                calls.push_back("clock");
                return kObservationSourceNow;
            }};
        return source.preflight();
    }
};

// A good read alone doesn't yield a ready observation: with the built-in catalogs it ends as
// qualified but without authority.
TEST(FanRecoveryGuardianObservationSourceTests, QualifiedReadWithEmptyCatalogsHasNoAuthority) {
    ObservationSourceHarness harness;
    EXPECT_EQ(harness.preflight(),
              (FanRecoveryObservationPreflight{ObservationSourceReadState::candidateReadQualified, ObservationSourceAdmission::readQualifiedNoAuthority()}));
    // The clock is read once and last, so the age of the qualification includes the time taken by
    // the second identity read.
    EXPECT_EQ(harness.calls, (std::vector<std::string>{"identity", "qualification", "identity", "clock"}));

    ObservationSourceHarness stale;
    // At 3 s the read exceeds the 2 s limit. The read state still says qualified, and only the
    // admission carries the refusal.
    stale.capture = qualified(kObservationSourceNow - 3);
    EXPECT_EQ(stale.preflight(), (FanRecoveryObservationPreflight{ObservationSourceReadState::candidateReadQualified,
                                                                  ObservationSourceAdmission::refused(ObservationSourceReason::staleReadQualification)}));
}

// A failed capture stops the sequence at once, so the call logs matter as much as the results.
TEST(FanRecoveryGuardianObservationSourceTests, CaptureFailuresBecomeReadStates) {
    ObservationSourceHarness noIdentity;
    // Replaces both default entries. The qualification must not be asked for once the first
    // identity has failed.
    noIdentity.identities = {SourceIdentityError::bootTimeUnavailable};
    EXPECT_EQ(noIdentity.preflight(), (FanRecoveryObservationPreflight{ObservationSourceReadState::identityUnavailable,
                                                                       ObservationSourceAdmission::refused(ObservationSourceReason::invalidSystemIdentity)}));
    EXPECT_EQ(noIdentity.calls, (std::vector<std::string>{"identity"}));

    ObservationSourceHarness noSMC;
    noSMC.capture = Capture::smcUnavailable();
    EXPECT_EQ(noSMC.preflight(), (FanRecoveryObservationPreflight{
                                     ObservationSourceReadState::smcUnavailable, ObservationSourceAdmission::refused(ObservationSourceReason::readQualificationUnavailable)}));
    // Neither the second identity nor the clock is consulted, because there is no read left to
    // confirm or date.
    EXPECT_EQ(noSMC.calls, (std::vector<std::string>{"identity", "qualification"}));

    ObservationSourceHarness lostIdentity;
    // A failure on the second read gives the same state as one on the first, not identityChanged.
    lostIdentity.identities = {kObservationSourceIdentity, SourceIdentityError::modelUnavailable};
    EXPECT_EQ(lostIdentity.preflight().recoveryReadState, ObservationSourceReadState::identityUnavailable);

    // First only the boot differs, then only the operating system build. Either one is enough to
    // discard the qualification made between the reads.
    for (auto changed : {FanRecoverySystemIdentity{"boot-12-6", "Mac16,6", "25E100", "7"},
                         FanRecoverySystemIdentity{"boot-12-5", "Mac16,6", "25E101", "7"}}) {
        ObservationSourceHarness harness;
        harness.identities = {kObservationSourceIdentity, changed};
        EXPECT_EQ(harness.preflight(),
                  (FanRecoveryObservationPreflight{ObservationSourceReadState::identityChanged,
                                                   ObservationSourceAdmission::refused(ObservationSourceReason::systemIdentityChangedDuringQualification)}));
    }
}

TEST(FanRecoveryGuardianObservationSourceTests, PreflightPolicyLooksAtTheCaptureFirst) {
    auto preflight = [](const Capture& capture, const FanRecoverySystemIdentityCapture& identity) {
        return FanRecoveryObservationPreflightPolicy::preflight(capture, identity, FanRecoveryAuthorityCatalog::builtIn(),
                                                                FanAutomaticRestorationAuthorityCatalog::builtIn(),
                                                                std::nullopt, kObservationSourceNow, Seconds(2));
    };
    const auto unavailable = ObservationSourceAdmission::refused(ObservationSourceReason::readQualificationUnavailable);
    // Both inputs are failures and the capture is the one reported. The source itself reads the
    // identity first, so there a failed first identity ends the sequence before any capture
    // exists.
    EXPECT_EQ(preflight(Capture::smcUnavailable(), SourceIdentityError::modelUnavailable),
              (FanRecoveryObservationPreflight{ObservationSourceReadState::smcUnavailable, unavailable}));
    EXPECT_EQ(preflight(Capture::unsupportedModel(), kObservationSourceIdentity).recoveryReadState, ObservationSourceReadState::unsupportedModel);
    EXPECT_EQ(preflight(Capture::candidateMismatch(), kObservationSourceIdentity).recoveryReadState, ObservationSourceReadState::candidateMismatch);
    // Once the capture is qualified, the identity failure comes through.
    EXPECT_EQ(preflight(qualified(), SourceIdentityError::bootTimeUnavailable),
              (FanRecoveryObservationPreflight{ObservationSourceReadState::identityUnavailable,
                                               ObservationSourceAdmission::refused(ObservationSourceReason::invalidSystemIdentity)}));
    EXPECT_EQ(preflight(qualified(), kObservationSourceIdentity),
              (FanRecoveryObservationPreflight{ObservationSourceReadState::candidateReadQualified, ObservationSourceAdmission::readQualifiedNoAuthority()}));
}

}  // namespace
}  // namespace zolvat
