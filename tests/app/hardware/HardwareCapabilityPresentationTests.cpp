/*
 * Pins the English wording that the presentation functions build from hardware capability values:
 * assessments, probe results, recovery states, qualification sessions, model provenance and helper
 * signatures. Each test fills in a plain value, passes it to a localized function and checks the
 * text that comes back, so a changed sentence has to be changed here too. Several tests reuse one
 * value and alter it field by field, which makes the order of their lines matter. The probe title
 * test also switches the registered wording to Linux and has to clear it again.
 */
#include "app/hardware/HardwareCapabilityPresentation.hpp"

#include <gtest/gtest.h>

#include "base/LocalizedStrings.hpp"
#include "platform/linux/LinuxWording.hpp"

namespace zolvat {
namespace {

using A = HardwareCapabilityAvailability;
using S = HardwareCapabilitySource;
using R = HardwareReadbackRequirement;
using B = HardwareRollbackRequirement;
using V = HardwareValidationLevel;

// All five fields of an assessment choose the sentence together. A combination without a row of
// its own gets "Capability evidence is incomplete", not the sentence of the nearest match.
TEST(HardwareCapabilityPresentationTests, EvidenceSentenceNeedsEveryFieldOfItsRow) {
    struct Case {
        // The initializers below give its fields in this order: availability, source, read-back,
        // rollback, validation level.
        HardwareCapabilityAssessment assessment;
        const char* sentence;
    };
    for (const Case& c : {
             Case{{A::availableReadOnly, S::publicAPI, R::verified, B::required, V::hardwareTested},
                  "Brightness read-back verified on a connected display · control remains disabled"},
             // Rollback verified instead of required matches no row.
             Case{{A::availableReadOnly, S::publicAPI, R::verified, B::verified, V::hardwareTested},
                  "Capability evidence is incomplete"},
             Case{{A::probeRequired, S::externalMeter, R::notApplicable, B::notApplicable, V::notValidated},
                  "Capability evidence is incomplete"},
             Case{{A::helperRequired, S::privilegedHelper, R::notApplicable, B::notApplicable, V::notValidated},
                  "Signed read-only helper and validation on this Mac required"},
             Case{{A::unavailable, S::none, R::required, B::required, V::notValidated},
                  "Blocked until bounds, read-back, watchdog, rollback, and hardware tests are proven"},
         }) {
        // This overload gets the assessment alone; the next test covers the one that is also told
        // the capability.
        EXPECT_EQ(localizedEvidence(c.assessment), c.sentence);
    }
}

// Each capability's row says its own availability in its own words: what the helper found absent
// on this hardware reads as that capability's absence, never as a brightness channel's, and the
// sentences the derivation gives stay as they are.
TEST(HardwareCapabilityPresentationTests, EachCapabilityAndAvailabilityHasItsOwnWords) {
    using C = HardwareCapability;
    // What a qualified read of the helper that found none of the capability gives.
    const HardwareCapabilityAssessment absent{A::unsupportedOnCurrentHardware, S::privilegedHelper, R::notApplicable,
                                              B::notApplicable, V::hardwareTested};
    // Its sentence is the same one the overload without a capability gives, so naming a capability
    // does not replace wording that already fits.
    const HardwareCapabilityAssessment helperRequired{A::helperRequired, S::privilegedHelper, R::notApplicable,
                                                      B::notApplicable, V::notValidated};
    // Differs from the absent assessment in availability alone, which is enough to turn "No power
    // counters found" into "Read-only".
    const HardwareCapabilityAssessment readOnly{A::availableReadOnly, S::privilegedHelper, R::notApplicable,
                                                B::notApplicable, V::hardwareTested};
    // Shares its availability with the absent assessment but not its source. For displayBrightness
    // the two therefore have the same label and different sentences: one reports a live public
    // probe, the other does not.
    const HardwareCapabilityAssessment noPublicChannel{A::unsupportedOnCurrentHardware, S::publicAPI, R::required,
                                                       B::required, V::apiDocumented};
    // The label follows from capability and availability only, while the sentence depends on the
    // whole assessment.
    struct Row {
        C capability;
        HardwareCapabilityAssessment assessment;
        const char* label;
        const char* sentence;
    };
    const Row rows[] = {
        {C::numericTemperatures, absent, "No temperature sensors found",
         "The helper's qualified read found no temperature sensor on this computer."},
        {C::fanTelemetry, absent, "No fans found", "The helper's qualified read found no fan on this computer."},
        {C::fanPolicy, absent, "No fans to control", "This computer has no fan to control."},
        {C::privilegedPowerSamples, absent, "No power counters found", "The helper found no power counters on this computer."},
        {C::displayBrightness, absent, "No public brightness channel detected",
         "No readable brightness channel was found for this display."},
        {C::displayBrightness, noPublicChannel, "No public brightness channel detected",
         "The latest live probe found no readable public brightness channel; the display remains under macOS control."},
        {C::numericTemperatures, helperRequired, "Helper required", "Signed read-only helper and validation on this Mac required"},
        {C::privilegedPowerSamples, readOnly, "Read-only",
         "Two typed reads passed physical bounds on this Mac · read-only private interface"},
    };
    for (const auto& row : rows) {
        // The two displayBrightness rows print the same trace, since their availability is equal
        // too; only the expected sentence in a failure tells them apart.
        SCOPED_TRACE(std::string(toString(row.capability)) + " " + std::string(toString(row.assessment.availability)));
        EXPECT_EQ(localizedTitle(row.capability, row.assessment.availability), row.label);
        EXPECT_EQ(localizedEvidence(row.capability, row.assessment), row.sentence);
    }
}

// Current evidence shows the bare result. Untrusted and aging evidence keep that result but put a
// warning in front, so an old timeout is not read as a fresh one.
TEST(HardwareCapabilityPresentationTests, ProbeStatusPrefixesAgedEvidence) {
    HardwareSensorProbePresentation probe;
    probe.state = HardwareSensorProbeState::timedOut;
    probe.evidenceStatus = HardwareSensorProbeEvidenceStatus::current;
    EXPECT_EQ(localizedStatus(probe), "Protected sampler timed out");
    probe.evidenceStatus = HardwareSensorProbeEvidenceStatus::untrusted;
    EXPECT_EQ(localizedStatus(probe), "Not trusted · historical result: Protected sampler timed out");
    probe.evidenceStatus = HardwareSensorProbeEvidenceStatus::aging;
    EXPECT_EQ(localizedStatus(probe), "Refresh due soon · last result: Protected sampler timed out");
    // Aging already counts as stale, although its status only says that a refresh is due soon.
    // Evidence that was never observed does not count as stale.
    EXPECT_TRUE(isStale(HardwareEvidenceFreshness::aging));
    EXPECT_FALSE(isStale(HardwareEvidenceFreshness::neverObserved));
}

// A probe names what was read where something stands in for the Mac's SMC or powermetrics; one
// without a source has the backend's title alone, which on Linux names no Mac source either.
TEST(HardwareCapabilityPresentationTests, ProbeTitleNamesTheSourceThatWasRead) {
    using Backend = HardwareSensorBackend;
    // Both titles are expected from the same call, first with the default wording and then with
    // the Linux wording installed.
    struct Row {
        Backend backend;
        std::optional<std::string> source;
        const char* title;
        const char* linuxTitle;
    };
    // A source is added after a dot: "hwmon" and "applesmc" appear as given, while "intel-rapl" is
    // shown as "RAPL".
    for (const Row& row : {
             Row{Backend::appleSMC, std::nullopt, "Temperature and fan sensors", "Temperature and fan sensors"},
             Row{Backend::appleSMC, "applesmc", "Temperature and fan sensors · applesmc",
                 "Temperature and fan sensors · applesmc"},
             Row{Backend::appleSMC, "hwmon", "Temperature and fan sensors · hwmon", "Temperature and fan sensors · hwmon"},
             Row{Backend::powermetrics, "intel-rapl", "Apple power estimates · RAPL", "Power estimates · RAPL"},
             Row{Backend::powermetrics, std::nullopt, "Apple power estimates", "Power estimates"},
         }) {
        // Has to run before the Linux wording is installed, or "Apple power estimates" would
        // already have lost its first word.
        EXPECT_EQ(localizedProbeTitle(row.backend, row.source), row.title);
        platform::installLinuxWording();
        EXPECT_EQ(localizedProbeTitle(row.backend, row.source), row.linuxTitle);
        // Registering an empty set brings the default wording back. Without it the next row's
        // first check, and later tests in the same process, would see the Linux titles.
        registerLocalizedStrings({});
    }
}

// The result converts to false when there is no notice to show, so the first three states stay
// silent and the others produce text.
TEST(HardwareCapabilityPresentationTests, RecoveryNoticeOnlyWhereThereIsSomethingToSay) {
    using State = DDCCIBrightnessRecoveryBootstrapState;
    // The same state with true gives a notice further down, so the flag alone decides whether the
    // person hears of it.
    EXPECT_FALSE(localizedNotice(State::installationKeyUnavailable(false)));
    EXPECT_FALSE(localizedNotice(State::of(State::Case::ready)));
    EXPECT_FALSE(localizedNotice(State::of(State::Case::availableNotPrepared)));
    EXPECT_TRUE(localizedNotice(State::installationKeyUnavailable(true)));
    EXPECT_TRUE(localizedNotice(State::of(State::Case::storageUnavailable)));
    EXPECT_TRUE(localizedNotice(State::of(State::Case::waitingForInstallationKey)));
    // The count given to the state is written into the sentence, here 2; the summary below does
    // the same with 3.
    EXPECT_EQ(localizedNotice(State::recoveryPending(2)),
              "DDC brightness recovery is pending for 2 external display(s). Control remains locked until the exact "
              "display and value can be verified.");
    EXPECT_EQ(localizedSummary(AutomaticBrightnessRuntimeState::withCount(AutomaticBrightnessRuntimeState::Case::dimmed, 3)),
              "Zolvat dimmed 3 qualified display(s); their original values are journaled for verified restoration.");
}

// A failed or interrupted session has a general explanation, which gives way to a specific one as
// soon as a cause is set.
TEST(HardwareCapabilityPresentationTests, SessionWordingFallsBackWhenNoCauseWasRecorded) {
    HardwareQualificationSession session;
    session.requiredPassCount = 5;
    // The pass number is the number of receipts, so two receipts with five required read as "Pass
    // 2 of 5".
    session.receipts.resize(2);
    EXPECT_EQ(localizedStatusTitle(session), "Pass 2 of 5");
    // The status now decides the title, and the two receipts no longer show in it.
    session.status = HardwareQualificationSessionStatus::failed;
    EXPECT_EQ(localizedStatusTitle(session), "Qualification rejected");
    EXPECT_EQ(localizedExplanation(session), "Repeated evidence was rejected without enabling any hardware control.");
    session.failure = HardwareQualificationSessionFailure::cadenceViolation;
    EXPECT_EQ(localizedExplanation(session), "The interval between passes fell outside the strict 15–45 second window.");
    // The failure cause from the step above is still set, yet the general interruption sentence
    // appears: an interrupted session looks only at its interruption, not at a leftover failure.
    session.status = HardwareQualificationSessionStatus::interrupted;
    EXPECT_EQ(localizedExplanation(session), "The session ended before all repeated evidence was collected.");
    session.interruption = HardwareQualificationSessionInterruption::userCancelled;
    EXPECT_EQ(localizedExplanation(session), "The session was cancelled without changing any hardware control.");
}

// Starts with only a source and a release gate, which give the two outer parts of the line.
// Revision, campaign and channel count go between them once they are set.
TEST(HardwareCapabilityPresentationTests, ProvenanceLineAddsOnlyWhatIsKnown) {
    HardwareModelCapabilityEvidence evidence;
    evidence.evidenceSource = HardwareModelEvidenceSource::statsPinnedResearch;
    evidence.releaseGate = HardwareModelReleaseGate::noRecoveryCandidate;
    EXPECT_EQ(localizedProvenance(evidence), "Pinned Stats research · no exact recovery profile exists for this model");
    // Forty characters go in and the line shows the first eight; the three-character campaign
    // value is shown whole.
    evidence.sourceRevision = std::string(40, 'f');
    evidence.campaignSHA256 = "abc";
    // One channel takes the singular, "1 expected channel".
    evidence.expectedChannelCount = 1;
    EXPECT_EQ(localizedProvenance(evidence),
              "Pinned Stats research · ffffffff · campaign #abc · 1 expected channel · no exact recovery profile exists for "
              "this model");
    // Zero is a known count, so it is still printed, in the plural. Only a count that was never
    // set leaves the part out.
    evidence.expectedChannelCount = 0;
    EXPECT_NE(localizedProvenance(evidence).find(" · 0 expected channels · "), std::string::npos);
}

// With an invalid signature and no recorded issue, the title stays general; the recorded issue
// then makes it specific.
TEST(HardwareCapabilityPresentationTests, SignatureIssueWordsOnlyARejectedSignature) {
    HardwareHelperDiagnosticEvaluation evaluation;
    evaluation.readiness = HardwareHelperDiagnosticReadiness::invalidSignature;
    EXPECT_EQ(localizedTitle(evaluation), "Signature invalid or ad hoc");
    EXPECT_EQ(localizedDetail(evaluation),
              "Installation is locked until the app, helper, and guardian have trusted, verifiable signatures.");
    evaluation.signatureIssue = HardwareHelperSignatureIssue::adHocBuild;
    EXPECT_EQ(localizedTitle(evaluation), "Development build is not installable");
    // The ad hoc issue is still set here but no longer affects the title, because the readiness is
    // not invalidSignature any more.
    evaluation.readiness = HardwareHelperDiagnosticReadiness::readyToInstall;
    EXPECT_EQ(localizedTitle(evaluation), "Signed build ready to install");
}

}  // namespace
}  // namespace zolvat
