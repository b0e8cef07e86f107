#include "core/fan/FanRecoveryGuardianObservationSource.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zolvat {
namespace {

using ReadState = FanGuardianRecoveryReadState;
using Reason = FanRecoveryObservationAdmissionReason;
using Admission = FanRecoveryObservationAdmission;
using Capture = FanRecoveryQualificationCapture;
using IdentityError = FanRecoverySystemIdentityError;

const FanRecoverySystemIdentity kIdentity{"boot-12-5", "Mac16,6", "25E100", "7"};
const Date kNow(1000);

Capture qualified(Date observedAt = kNow - 1) {
    return Capture::qualified(FanRecoveryReadQualification{
        "Mac16,6", 2, std::string(64, 'c'), FanRecoveryModeEvidence{{0, 1}, {}, observedAt}, observedAt});
}

// A source over scripted captures that records the order of the calls.
struct Harness {
    std::deque<FanRecoverySystemIdentityCapture> identities{kIdentity, kIdentity};
    Capture capture = qualified();
    std::vector<std::string> calls;

    FanRecoveryObservationPreflight preflight() {
        FanRecoveryGuardianObservationSource source{
            [this] {
                calls.push_back("identity");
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
                return kNow;
            }};
        return source.preflight();
    }
};

TEST(FanRecoveryGuardianObservationSourceTests, QualifiedReadWithEmptyCatalogsHasNoAuthority) {
    Harness harness;
    EXPECT_EQ(harness.preflight(),
              (FanRecoveryObservationPreflight{ReadState::candidateReadQualified, Admission::readQualifiedNoAuthority()}));
    EXPECT_EQ(harness.calls, (std::vector<std::string>{"identity", "qualification", "identity", "clock"}));

    Harness stale;
    stale.capture = qualified(kNow - 3);
    EXPECT_EQ(stale.preflight(), (FanRecoveryObservationPreflight{ReadState::candidateReadQualified,
                                                                  Admission::refused(Reason::staleReadQualification)}));
}

TEST(FanRecoveryGuardianObservationSourceTests, CaptureFailuresBecomeReadStates) {
    Harness noIdentity;
    noIdentity.identities = {IdentityError::bootTimeUnavailable};
    EXPECT_EQ(noIdentity.preflight(), (FanRecoveryObservationPreflight{ReadState::identityUnavailable,
                                                                       Admission::refused(Reason::invalidSystemIdentity)}));
    EXPECT_EQ(noIdentity.calls, (std::vector<std::string>{"identity"}));

    Harness noSMC;
    noSMC.capture = Capture::smcUnavailable();
    EXPECT_EQ(noSMC.preflight(), (FanRecoveryObservationPreflight{
                                     ReadState::smcUnavailable, Admission::refused(Reason::readQualificationUnavailable)}));
    EXPECT_EQ(noSMC.calls, (std::vector<std::string>{"identity", "qualification"}));

    Harness lostIdentity;
    lostIdentity.identities = {kIdentity, IdentityError::modelUnavailable};
    EXPECT_EQ(lostIdentity.preflight().recoveryReadState, ReadState::identityUnavailable);

    for (auto changed : {FanRecoverySystemIdentity{"boot-12-6", "Mac16,6", "25E100", "7"},
                         FanRecoverySystemIdentity{"boot-12-5", "Mac16,6", "25E101", "7"}}) {
        Harness harness;
        harness.identities = {kIdentity, changed};
        EXPECT_EQ(harness.preflight(),
                  (FanRecoveryObservationPreflight{ReadState::identityChanged,
                                                   Admission::refused(Reason::systemIdentityChangedDuringQualification)}));
    }
}

TEST(FanRecoveryGuardianObservationSourceTests, PreflightPolicyLooksAtTheCaptureFirst) {
    auto preflight = [](const Capture& capture, const FanRecoverySystemIdentityCapture& identity) {
        return FanRecoveryObservationPreflightPolicy::preflight(capture, identity, FanRecoveryAuthorityCatalog::builtIn(),
                                                                FanAutomaticRestorationAuthorityCatalog::builtIn(),
                                                                std::nullopt, kNow, Seconds(2));
    };
    const auto unavailable = Admission::refused(Reason::readQualificationUnavailable);
    EXPECT_EQ(preflight(Capture::smcUnavailable(), IdentityError::modelUnavailable),
              (FanRecoveryObservationPreflight{ReadState::smcUnavailable, unavailable}));
    EXPECT_EQ(preflight(Capture::unsupportedModel(), kIdentity).recoveryReadState, ReadState::unsupportedModel);
    EXPECT_EQ(preflight(Capture::candidateMismatch(), kIdentity).recoveryReadState, ReadState::candidateMismatch);
    EXPECT_EQ(preflight(qualified(), IdentityError::bootTimeUnavailable),
              (FanRecoveryObservationPreflight{ReadState::identityUnavailable,
                                               Admission::refused(Reason::invalidSystemIdentity)}));
    EXPECT_EQ(preflight(qualified(), kIdentity),
              (FanRecoveryObservationPreflight{ReadState::candidateReadQualified, Admission::readQualifiedNoAuthority()}));
}

}  // namespace
}  // namespace zolvat
