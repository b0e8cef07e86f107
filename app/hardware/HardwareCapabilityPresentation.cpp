/*
 * Turns hardware capability, sensor, qualification and helper states into wording for a person.
 * The functions keep no state: they mostly pick an English string by enum value, hand it to the
 * localization lookup as its key, and put counts or nested titles in through localizedFormat. The
 * switches have no default, so a value outside the listed cases falls to the return after the
 * switch, usually an empty string. The forms that take both a capability and its availability or
 * assessment reword the unsupported case and otherwise return the plain wording. The helper
 * diagnostics choose a title and detail pair first and localize the half that was asked for.
 */
#include "app/hardware/HardwareCapabilityPresentation.hpp"

#include "base/LocalizedStrings.hpp"
#include "core/qualification/HardwareCapabilityEvidenceState.hpp"

namespace zolvat {

namespace {
// The English wording is itself the lookup key, so editing a string in this file also changes the
// key its translation is looked up under.
std::string text(const char* key) { return localizedString(key); }
}  // namespace

std::string localizedTitle(DDCCIBindingStrength strength) {
    switch (strength) {
        case DDCCIBindingStrength::physicalIdentity: return text("Physical identity");
        case DDCCIBindingStrength::currentTopologyOnly: return text("Current topology only");
    }
    // Reached only if the value is none of the cases listed above. Because there is no default
    // case, a compiler can still warn when an enumerator is added and left out here.
    return {};
}

// Gives nullopt when there is nothing to tell: recovery is ready, or available but not prepared,
// or the key is unavailable with no recovery evidence around. The remaining states give a sentence
// saying that control stays locked or that the display will not be changed.
std::optional<std::string> localizedNotice(const DDCCIBrightnessRecoveryBootstrapState& state) {
    using Case = DDCCIBrightnessRecoveryBootstrapState::Case;
    switch (state.kind) {
        case Case::recoveryPending:
            // The count replaces %@ as text: with pendingEntries at 2 the English sentence reads
            // "pending for 2 external display(s)".
            return localizedFormat("DDC brightness recovery is pending for %@ external display(s). Control remains locked "
                                   "until the exact display and value can be verified.",
                                   {std::to_string(state.pendingEntries)});
        case Case::installationKeyUnavailable:
            // An unavailable key is reported only together with recovery evidence. With
            // recoveryEvidenceExists false the result is the same as for a state with nothing to
            // report.
            if (!state.recoveryEvidenceExists) return std::nullopt;
            return text("The device-only DDC recovery key is unavailable while recovery evidence exists. Zolvat will not "
                        "replace the key or change the display.");
        case Case::storageUnavailable:
            return text("The private DDC recovery store is unavailable or has unsafe permissions. External-display control "
                        "remains locked.");
        case Case::recoveryEvidenceUnsafe:
            return text("DDC recovery evidence is invalid or filesystem-substituted. Zolvat will not access Keychain or "
                        "change an external display.");
        case Case::waitingForInstallationKey:
            return text("Waiting for the keychain to give the DDC recovery key. External-display control remains locked "
                        "until it answers.");
        case Case::availableNotPrepared:
        case Case::ready: return std::nullopt;
    }
    return std::nullopt;
}

// Words the availability alone, whatever the capability. The sentence for
// unsupportedOnCurrentHardware speaks of brightness, so for temperatures, fans or power counters
// use the overload that also takes the capability, which replaces that one sentence.
std::string localizedTitle(HardwareCapabilityAvailability availability) {
    switch (availability) {
        case HardwareCapabilityAvailability::unavailable: return text("Unavailable by safety policy");
        case HardwareCapabilityAvailability::unsupportedOnCurrentHardware: return text("No public brightness channel detected");
        case HardwareCapabilityAvailability::probeRequired: return text("Compatibility test required");
        case HardwareCapabilityAvailability::helperRequired: return text("Helper required");
        case HardwareCapabilityAvailability::availableReadOnly: return text("Read-only");
        case HardwareCapabilityAvailability::availableControlled: return text("Control available");
    }
    return {};
}

// `count` is read only for dimmed and recoveryPending, where it is the number of displays. The
// other cases give fixed sentences and ignore it.
std::string localizedSummary(const AutomaticBrightnessRuntimeState& state) {
    using Case = AutomaticBrightnessRuntimeState::Case;
    switch (state.kind) {
        case Case::dimmed:
            return localizedFormat("Zolvat dimmed %@ qualified display(s); their original values are journaled for verified "
                                   "restoration.",
                                   {std::to_string(state.count)});
        case Case::recoveryPending:
            return localizedFormat("Restoration pending for %@ display(s). Zolvat will requalify matching displays before "
                                   "writing.",
                                   {std::to_string(state.count)});
        // Keep this apart from unsafeLocked: here the text promises that no untracked change was
        // left behind, while there it says that safe restoration could not be proven.
        case Case::failedSafely:
            return text("Automatic brightness failed without leaving an untracked change. No further write was attempted.");
        case Case::unsafeLocked: return text("Automatic brightness is locked because restoration safety could not be proven.");
        case Case::disabled:
            return text("Automatic brightness is off. macOS may still dim or sleep the display through its normal energy "
                        "policy.");
        case Case::unavailable:
            return text("No connected display has passed Zolvat's explicit brightness write, read-back, and restoration "
                        "test.");
        // The 10 minutes and the 35% are part of the string, not taken from `state`, so the
        // sentence stays as it is if the policy's thresholds change.
        case Case::armed:
            return text("Armed. After 10 minutes away, qualified displays above 35% are dimmed and restored when you "
                        "return.");
        case Case::externalOverrideAccepted:
            return text("A brightness change from you or another controller was detected. Zolvat relinquished control.");
    }
    return {};
}

std::string localizedTitle(HardwareCapability capability) {
    switch (capability) {
        case HardwareCapability::numericTemperatures: return text("Numeric temperatures");
        case HardwareCapability::fanTelemetry: return text("Fan speed telemetry");
        case HardwareCapability::fanPolicy: return text("Fan control");
        case HardwareCapability::privilegedPowerSamples: return text("Privileged power samples");
        case HardwareCapability::displayBrightness: return text("Display brightness");
    }
    return {};
}

std::string localizedTitle(HardwareSensorBackend backend) {
    switch (backend) {
        case HardwareSensorBackend::powermetrics: return text("Apple power estimates");
        case HardwareSensorBackend::appleSMC: return text("Temperature and fan sensors");
    }
    return {};
}

std::string localizedProbeTitle(HardwareSensorBackend backend, const std::optional<std::string>& source) {
    // Without a source the probe read the Mac's own, or on Linux found none to read (its state says
    // why): the backend's title alone names it.
    if (!source) return localizedTitle(backend);
    // The rapl source is shown as "RAPL"; another source appears exactly as given, untranslated.
    // For appleSMC with a source "x" the English result is "Temperature and fan sensors · x".
    return localizedFormat("%@ · %@", {localizedTitle(backend), *source == HardwareSensorSource::rapl ? "RAPL" : *source});
}

std::string localizedTitle(HardwareSensorProbeState state) {
    switch (state) {
        case HardwareSensorProbeState::qualified: return text("Qualified read-only");
        case HardwareSensorProbeState::unsupportedHardware: return text("Unsupported on this Mac");
        case HardwareSensorProbeState::unavailable: return text("Sensor interface unavailable");
        case HardwareSensorProbeState::executionFailed: return text("Protected sampler failed");
        case HardwareSensorProbeState::timedOut: return text("Protected sampler timed out");
        case HardwareSensorProbeState::invalidPayload: return text("Sensor payload rejected");
        case HardwareSensorProbeState::qualificationFailed: return text("Sensor qualification failed");
        case HardwareSensorProbeState::integrityRejected: return text("Protected sampler integrity rejected");
    }
    return {};
}

// Puts the age of the evidence in front of the probe's result. A qualified probe reads "Qualified
// read-only" while current and "Expired · historical result: Qualified read-only" once expired, so
// an old success is not shown as a present one. The inner label is already localized when it goes
// into the format.
std::string localizedStatus(const HardwareSensorProbePresentation& presentation) {
    std::string label = localizedTitle(presentation.state);
    switch (presentation.evidenceStatus) {
        case HardwareSensorProbeEvidenceStatus::current: return label;
        case HardwareSensorProbeEvidenceStatus::aging: return localizedFormat("Refresh due soon · last result: %@", {label});
        case HardwareSensorProbeEvidenceStatus::expired: return localizedFormat("Expired · historical result: %@", {label});
        case HardwareSensorProbeEvidenceStatus::untrusted: return localizedFormat("Not trusted · historical result: %@", {label});
    }
    // Falls back to the bare result, not to an empty string, so a status not listed above still
    // shows what the probe found.
    return label;
}

std::string localizedTitle(HardwareEvidenceFreshness freshness) {
    switch (freshness) {
        case HardwareEvidenceFreshness::neverObserved: return text("Never qualified");
        case HardwareEvidenceFreshness::fresh: return text("Fresh");
        case HardwareEvidenceFreshness::aging: return text("Refresh due soon");
        case HardwareEvidenceFreshness::expired: return text("Expired · capabilities revoked");
    }
    return {};
}

// Aging counts as stale although its title only says that a refresh is due soon. neverObserved
// does not count, since there is no evidence that could have grown old; a false result therefore
// doesn't mean that usable evidence exists.
bool isStale(HardwareEvidenceFreshness freshness) {
    return freshness == HardwareEvidenceFreshness::aging || freshness == HardwareEvidenceFreshness::expired;
}

// The sentence follows the state that evidenceState() derives from the assessment; the
// availability is not looked at here. For an incomplete state this gives a general sentence, which
// the overload that takes a capability can replace with a more exact one.
std::string localizedEvidence(const HardwareCapabilityAssessment& assessment) {
    switch (evidenceState(assessment)) {
        case HardwareCapabilityEvidenceState::noPublicChannelObserved:
            return text("The latest live probe found no readable public brightness channel; the display remains under "
                        "macOS control.");
        case HardwareCapabilityEvidenceState::publicLiveProbeRequired:
            return text("Apple public brightness API documented · live per-display probe required");
        case HardwareCapabilityEvidenceState::publicReadVerifiedControlLocked:
            return text("Brightness read-back verified on a connected display · control remains disabled");
        case HardwareCapabilityEvidenceState::publicControlVerified:
            return text("Brightness write, read-back, and restoration verified on this display");
        case HardwareCapabilityEvidenceState::privilegedHelperRequired:
            return text("Signed read-only helper and validation on this Mac required");
        case HardwareCapabilityEvidenceState::privilegedReadVerified:
            return text("Two typed reads passed physical bounds on this Mac · read-only private interface");
        case HardwareCapabilityEvidenceState::safetyControlBlocked:
            return text("Blocked until bounds, read-back, watchdog, rollback, and hardware tests are proven");
        case HardwareCapabilityEvidenceState::incomplete: return text("Capability evidence is incomplete");
    }
    return {};
}

// Only unsupportedOnCurrentHardware depends on the capability. fanPolicy with helperRequired gives
// "Helper required", the same as for the other capabilities, while fanPolicy with
// unsupportedOnCurrentHardware gives "No fans to control". displayBrightness keeps the general
// text, which already speaks of brightness.
std::string localizedTitle(HardwareCapability capability, HardwareCapabilityAvailability availability) {
    if (availability != HardwareCapabilityAvailability::unsupportedOnCurrentHardware) return localizedTitle(availability);
    switch (capability) {
        case HardwareCapability::numericTemperatures: return text("No temperature sensors found");
        case HardwareCapability::fanTelemetry: return text("No fans found");
        case HardwareCapability::fanPolicy: return text("No fans to control");
        case HardwareCapability::privilegedPowerSamples: return text("No power counters found");
        case HardwareCapability::displayBrightness: return localizedTitle(availability);
    }
    return localizedTitle(availability);
}

std::string localizedEvidence(HardwareCapability capability, const HardwareCapabilityAssessment& assessment) {
    // Both conditions must hold before a capability's own sentence is used: the evidence is
    // incomplete and the hardware is unsupported. An incomplete assessment with probeRequired
    // keeps "Capability evidence is incomplete", because saying that no sensor was found would
    // claim a result the probe has not given yet. An unsupported one with a more telling state,
    // such as noPublicChannelObserved, keeps that state's sentence.
    if (evidenceState(assessment) != HardwareCapabilityEvidenceState::incomplete ||
        assessment.availability != HardwareCapabilityAvailability::unsupportedOnCurrentHardware) {
        return localizedEvidence(assessment);
    }
    switch (capability) {
        case HardwareCapability::numericTemperatures:
            return text("The helper's qualified read found no temperature sensor on this computer.");
        case HardwareCapability::fanTelemetry: return text("The helper's qualified read found no fan on this computer.");
        case HardwareCapability::fanPolicy: return text("This computer has no fan to control.");
        case HardwareCapability::privilegedPowerSamples: return text("The helper found no power counters on this computer.");
        case HardwareCapability::displayBrightness: return text("No readable brightness channel was found for this display.");
    }
    return localizedEvidence(assessment);
}

// Of these titles only the one for productionControlAuthority speaks of control.
// exactModelReadAllowlisted and repeatedReadObserved are worded as reads, so a model with good
// read evidence is not presented as controllable.
std::string localizedTitle(HardwareModelAdmissionState admission) {
    switch (admission) {
        case HardwareModelAdmissionState::unavailable: return text("No candidate evidence");
        case HardwareModelAdmissionState::researchCandidate: return text("Research candidate only");
        case HardwareModelAdmissionState::liveProbeRequired: return text("Live qualification required");
        case HardwareModelAdmissionState::exactModelReadAllowlisted: return text("Exact-model read candidate");
        case HardwareModelAdmissionState::repeatedReadObserved: return text("Repeated read-only observation");
        case HardwareModelAdmissionState::productionControlAuthority: return text("Signed control authority");
    }
    return {};
}

namespace {

std::string sourceTitle(HardwareModelEvidenceSource source) {
    switch (source) {
        case HardwareModelEvidenceSource::applePublicAPI: return text("Apple public API");
        case HardwareModelEvidenceSource::applePowermetrics: return text("Apple powermetrics");
        case HardwareModelEvidenceSource::statsPinnedResearch: return text("Pinned Stats research");
        case HardwareModelEvidenceSource::fanRecoveryPinnedResearch: return text("Pinned fan-recovery research");
        case HardwareModelEvidenceSource::reviewedReadOnlyLaboratory: return text("Reviewed read-only laboratory campaign");
        case HardwareModelEvidenceSource::signedPhysicalCampaign: return text("Signed physical qualification campaign");
    }
    return {};
}

// Ends the provenance line, so the sentences start in lower case and have no full stop. Most name
// what is still required. liveSafetyPolicyEvaluation instead says that authority was admitted but
// writes still depend on the live policy, and noRecoveryCandidate that there is no profile for the
// model.
std::string gateSentence(HardwareModelReleaseGate gate) {
    switch (gate) {
        case HardwareModelReleaseGate::exactTypedTemperatureReads: return text("two typed reads and exact coverage still required");
        case HardwareModelReleaseGate::completeFanEnvelope: return text("live fan count, ranges and two-read envelope still required");
        case HardwareModelReleaseGate::signedInstalledHelperRoundTrip: return text("signed installed-helper round trip still required");
        case HardwareModelReleaseGate::signedPrivilegedPowerCampaign: return text("signed privileged power campaign still required");
        case HardwareModelReleaseGate::perDisplayWriteReadbackRollback:
            return text("per-display write, read-back and restoration still required");
        case HardwareModelReleaseGate::signedRecoveryFaultMatrix: return text("signed crash, reboot and rollback campaign still required");
        case HardwareModelReleaseGate::liveSafetyPolicyEvaluation:
            return text("physical authority admitted; every write still requires live safety policy");
        case HardwareModelReleaseGate::noRecoveryCandidate: return text("no exact recovery profile exists for this model");
    }
    return {};
}

// The first eight characters, or all of a shorter text.
std::string prefix8(const std::string& value) { return value.substr(0, 8); }

}  // namespace

// Joins the parts with " · " and leaves out a missing optional part together with its separator.
// In English, applePowermetrics with no revision, campaign "0123456789ab", 2 channels and the gate
// exactTypedTemperatureReads gives "Apple powermetrics · campaign #01234567 · 2 expected channels
// · two typed reads and exact coverage still required".
std::string localizedProvenance(const HardwareModelCapabilityEvidence& evidence) {
    std::string line = sourceTitle(evidence.evidenceSource);
    // Shortened for reading, so the line can't be used to compare revisions: two that share their
    // first eight characters look the same.
    if (evidence.sourceRevision) line += " · " + prefix8(*evidence.sourceRevision);
    if (evidence.campaignSHA256) line += " · campaign #" + prefix8(*evidence.campaignSHA256);
    // Tests whether a count was given, not whether it is above zero: 0 gives "0 expected
    // channels", 1 takes the singular, and a missing count adds nothing to the line.
    if (evidence.expectedChannelCount) {
        line += *evidence.expectedChannelCount == 1
                    ? std::string(" · 1 expected channel")
                    : " · " + std::to_string(*evidence.expectedChannelCount) + " expected channels";
    }
    return line + " · " + gateSentence(evidence.releaseGate);
}

std::string localizedStatusTitle(const HardwareQualificationSession& session) {
    switch (session.status) {
        case HardwareQualificationSessionStatus::collecting:
            // Shows completed passes, not the one under way: 2 completed of 5 required reads "Pass
            // 2 of 5", and a completed count of 0 reads "Pass 0 of 5".
            return localizedFormat("Pass %@ of %@", {std::to_string(session.completedPassCount()),
                                                    std::to_string(session.requiredPassCount)});
        case HardwareQualificationSessionStatus::qualified: return text("Repeated qualification complete");
        case HardwareQualificationSessionStatus::interrupted: return text("Qualification interrupted");
        case HardwareQualificationSessionStatus::failed: return text("Qualification rejected");
    }
    return {};
}

namespace {

// An interrupted session may carry no reason, and then the sentence says only that the evidence
// was not all collected. The named reasons, except userCancelled, also tell the person that a new
// session is required.
std::string interruptionExplanation(std::optional<HardwareQualificationSessionInterruption> interruption) {
    if (!interruption) return text("The session ended before all repeated evidence was collected.");
    switch (*interruption) {
        case HardwareQualificationSessionInterruption::systemSleep:
            return text("The Mac began sleeping. A new uninterrupted session is required.");
        case HardwareQualificationSessionInterruption::systemWake:
            return text("A wake event was observed. A new uninterrupted session is required.");
        case HardwareQualificationSessionInterruption::userCancelled:
            return text("The session was cancelled without changing any hardware control.");
        case HardwareQualificationSessionInterruption::serviceStopped:
            return text("The secure helper stopped or changed state. A new session is required.");
    }
    return {};
}

// Does for rejected sessions what interruptionExplanation does for interrupted ones: a missing
// reason still gives a full sentence, not an empty one.
std::string failureExplanation(std::optional<HardwareQualificationSessionFailure> failure) {
    if (!failure) return text("Repeated evidence was rejected without enabling any hardware control.");
    switch (*failure) {
        // An invalid state and an invalid receipt get the same sentence, so the two can't be told
        // apart from the text shown.
        case HardwareQualificationSessionFailure::invalidState:
        case HardwareQualificationSessionFailure::invalidReceipt: return text("A pass did not contain complete fresh evidence.");
        case HardwareQualificationSessionFailure::nonQualifiableOutcome:
            return text("A backend failed operationally; failure was not reclassified as unsupported hardware.");
        case HardwareQualificationSessionFailure::identityChanged:
            return text("The Mac, OS, app, helper, guardian, or recovery identity changed between passes.");
        case HardwareQualificationSessionFailure::capabilityChanged:
            return text("A capability assessment changed between passes.");
        case HardwareQualificationSessionFailure::backendOutcomeChanged:
            return text("A sensor backend outcome or sample shape changed between passes.");
        case HardwareQualificationSessionFailure::topologyChanged:
            return text("Fan, temperature-channel, power, or display topology changed between passes.");
        // The limits of 15 and 45 seconds are fixed in the string; nothing is read from the
        // session to fill them in.
        case HardwareQualificationSessionFailure::cadenceViolation:
            return text("The interval between passes fell outside the strict 15–45 second window.");
    }
    return {};
}

}  // namespace

// `interruption` and `failure` are read only under their own status, so a value left in one of
// them does not show while the session is collecting or qualified.
std::string localizedExplanation(const HardwareQualificationSession& session) {
    switch (session.status) {
        case HardwareQualificationSessionStatus::collecting:
            return text("Keep this Mac awake and its connected hardware unchanged while Zolvat repeats the read-only probes.");
        case HardwareQualificationSessionStatus::qualified:
            // Five passes and one minute are fixed words here, while localizedStatusTitle reads
            // requiredPassCount; if that count changes, this string has to change too or the two
            // texts disagree. The numbers fit the cadence named in failureExplanation: five passes
            // have four gaps, and at the shortest gap of 15 seconds that makes 4 × 15 = 60
            // seconds.
            return text("Five coherent passes over at least one awake minute matched exactly. This proves repeatability, "
                        "not calibrated accuracy or control safety.");
        case HardwareQualificationSessionStatus::interrupted: return interruptionExplanation(session.interruption);
        case HardwareQualificationSessionStatus::failed: return failureExplanation(session.failure);
    }
    return {};
}

std::string localizedTitle(HardwareQualificationCampaignCheck check) {
    switch (check) {
        case HardwareQualificationCampaignCheck::signedSuiteTrust: return text("Signed suite trust");
        case HardwareQualificationCampaignCheck::repeatedSensorTopology: return text("Repeated sensor topology");
        case HardwareQualificationCampaignCheck::powermetricsRepeatability: return text("Power estimate repeatability");
        case HardwareQualificationCampaignCheck::displayBrightnessRollback: return text("Display brightness rollback");
        case HardwareQualificationCampaignCheck::helperRestart: return text("Helper restart proof");
        case HardwareQualificationCampaignCheck::guardianCrashRecovery: return text("Guardian relaunch proof");
        case HardwareQualificationCampaignCheck::systemSleepWake: return text("Sleep and wake fault test");
        case HardwareQualificationCampaignCheck::fanEmergencyRecovery: return text("Emergency fan recovery");
    }
    return {};
}

std::string localizedTitle(HardwareQualificationCampaignOutcome outcome) {
    switch (outcome) {
        case HardwareQualificationCampaignOutcome::notRun: return text("Not run");
        case HardwareQualificationCampaignOutcome::passed: return text("Evidence bound");
        case HardwareQualificationCampaignOutcome::failed: return text("Failed safely");
        case HardwareQualificationCampaignOutcome::notApplicable: return text("Not applicable");
    }
    return {};
}

namespace {

// The English title and detail of one state, kept together so that both come from the same choice.
// The pointers refer to string literals, which last as long as the program; pointing them at the
// characters of a temporary string would leave them dangling.
struct Wording {
    const char* title;
    const char* detail;
};

// The texts are still untranslated keys here. The public functions at the end of the file pass the
// half they need through text().
Wording readinessWording(HardwareHelperDiagnosticReadiness readiness) {
    using R = HardwareHelperDiagnosticReadiness;
    switch (readiness) {
        case R::unavailableBuild:
            return {"Secure suite not embedded", "This build does not contain the complete embedded secure-suite payload."};
        case R::invalidManifest:
            return {"Secure-suite manifest rejected",
                    "The embedded launchd manifest does not match Zolvat's exact path, Mach service, and signed spawn "
                    "constraint."};
        case R::invalidIPCEntitlement:
            return {"Secure helper channel rejected",
                    "The running app does not have Zolvat's exact direct-distribution and provisioned App Group claims "
                    "needed for the helper channel."};
        // The general wording for a bad signature. evaluationWording replaces it when the
        // evaluation names the exact signature issue.
        case R::invalidSignature:
            return {"Signature invalid or ad hoc",
                    "Installation is locked until the app, helper, and guardian have trusted, verifiable signatures."};
        case R::identityMismatch:
            return {"Signing identity mismatch",
                    "The app, helper, and guardian do not match Zolvat's exact same-team identity contract."};
        case R::versionMismatch:
            return {"Secure-suite version mismatch",
                    "The running helper or guardian belongs to another Zolvat release. Restart the secure suite before "
                    "using privileged sensors."};
        case R::readyToInstall:
            return {"Signed build ready to install", "Identity checks passed. Installation still requires your explicit action."};
        case R::approvalRequired:
            return {"Administrator approval required",
                    "The secure suite is registered but macOS requires administrator approval before launch."};
        case R::secureChannelPending:
            return {"Secure handshake pending",
                    "Registration is enabled, but fresh app-to-helper and helper-to-guardian XPC handshakes are still "
                    "required."};
        case R::healthyReadOnly:
            return {"Secure read-only channel verified",
                    "All three signing identities and both read-only XPC hops are fresh; each sensor remains independently "
                    "qualified."};
        case R::needsAttention:
            return {"Diagnostic needs attention",
                    "The embedded service or secure channel reported a failure. No hardware control was enabled."};
    }
    // Empty strings and not null pointers, because the callers hand both members straight to
    // text().
    return {"", ""};
}

// Prefers the wording of the exact signature issue, but only while the readiness is
// invalidSignature. With that readiness and adHocBuild the title is "Development build is not
// installable" instead of "Signature invalid or ad hoc". With approvalRequired, a signatureIssue
// that is still set is ignored and the approval wording is used.
Wording evaluationWording(const HardwareHelperDiagnosticEvaluation& evaluation) {
    if (evaluation.readiness == HardwareHelperDiagnosticReadiness::invalidSignature && evaluation.signatureIssue) {
        switch (*evaluation.signatureIssue) {
            case HardwareHelperSignatureIssue::adHocBuild:
                return {"Development build is not installable",
                        "This app, helper, or guardian is ad hoc signed. Build all three with the same trusted Apple "
                        "Development or Developer ID identity before installation."};
            case HardwareHelperSignatureIssue::invalidSignature:
                return {"Code signature rejected",
                        "A code signature failed static validation. Zolvat refuses registration until every embedded "
                        "executable verifies successfully."};
            case HardwareHelperSignatureIssue::verificationUnavailable:
                return {"Signing verification unavailable",
                        "macOS could not verify one or more embedded signing identities. No privileged service was "
                        "trusted or installed by this diagnostic."};
        }
    }
    // Also takes a signature issue that none of the cases above lists, which then gets the general
    // signature wording.
    return readinessWording(evaluation.readiness);
}

}  // namespace

// Knows only the readiness. Where a whole evaluation is at hand, use the overload that takes it,
// or the more exact wording for a signature issue is lost.
std::string localizedTitle(HardwareHelperDiagnosticReadiness readiness) { return text(readinessWording(readiness).title); }
std::string localizedDetail(HardwareHelperDiagnosticReadiness readiness) { return text(readinessWording(readiness).detail); }
// Makes the same choice as localizedDetail does for the same evaluation, so a title and a detail
// fetched in separate calls still belong together.
std::string localizedTitle(const HardwareHelperDiagnosticEvaluation& evaluation) {
    return text(evaluationWording(evaluation).title);
}
std::string localizedDetail(const HardwareHelperDiagnosticEvaluation& evaluation) {
    return text(evaluationWording(evaluation).detail);
}

}  // namespace zolvat
