/*
 * Turns a diagnostic snapshot of the application, helper and guardian into one readiness verdict
 * with the capabilities that may be counted on. The evaluator runs its checks in a fixed order and
 * the first that fails decides: build contents, manifests, entitlements, signatures, identities,
 * registration, then both handshakes and finally sensor evidence. The current time and the age
 * limits are passed in, so the same arguments give the same result. The installation preflight
 * reads the finished evaluation, and the remaining code gives the evidence its coded form.
 */
#include "core/helper/HardwareHelperDiagnostics.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"
#include "core/fan/FanTextChecks.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"
#include "core/records/JSONEncoderPresets.hpp"

namespace zolvat {

namespace {

using Readiness = HardwareHelperDiagnosticReadiness;
using Registration = HardwareHelperRegistrationEvidence;
using Signature = HardwareCodeSignatureValidation;
using Snapshot = HardwareHelperDiagnosticSnapshot;
using Evaluation = HardwareHelperDiagnosticEvaluation;

constexpr std::array<std::string_view, 4> kSignatureNames{"verified", "adHoc", "invalid", "unavailable"};
constexpr std::array<std::string_view, 6> kRegistrationNames{"unavailableInBuild", "notRegistered", "requiresApproval",
                                                             "enabled",            "notFound",      "unknown"};
constexpr std::array<std::string_view, 3> kDiagnosticIssueNames{"adHocBuild", "invalidSignature", "verificationUnavailable"};

const auto kIdentityFields = recordFields<HardwareCodeIdentityEvidence>(
    field("signingIdentifier", &HardwareCodeIdentityEvidence::signingIdentifier),
    field("teamIdentifier", &HardwareCodeIdentityEvidence::teamIdentifier),
    field("certificateCount", &HardwareCodeIdentityEvidence::certificateCount),
    field("validation", &HardwareCodeIdentityEvidence::validation),
    field("validationStatus", &HardwareCodeIdentityEvidence::validationStatus));

const auto kHandshakeFields = recordFields<HardwareHelperHandshakeEvidence>(
    field("protocolVersion", &HardwareHelperHandshakeEvidence::protocolVersion),
    field("helperBuild", &HardwareHelperHandshakeEvidence::helperBuild),
    field("instanceID", &HardwareHelperHandshakeEvidence::instanceID),
    field("verifiedAt", &HardwareHelperHandshakeEvidence::verifiedAt));

const auto kGuardianHandshakeFields = recordFields<FanGuardianHandshakeEvidence>(
    field("protocolVersion", &FanGuardianHandshakeEvidence::protocolVersion),
    field("guardianBuild", &FanGuardianHandshakeEvidence::guardianBuild),
    field("instanceID", &FanGuardianHandshakeEvidence::instanceID),
    field("verifiedAt", &FanGuardianHandshakeEvidence::verifiedAt),
    field("recoveryBackendReady", &FanGuardianHandshakeEvidence::recoveryBackendReady),
    field("recoveryReadState", &FanGuardianHandshakeEvidence::recoveryReadState),
    field("journalState", &FanGuardianHandshakeEvidence::journalState));

// This table does not judge schemaVersion; evaluate does, answering unavailableBuild for a
// snapshot that carries another version than the current one.
const auto kDiagnosticSnapshotFields = recordFields<Snapshot>(
    field("schemaVersion", &Snapshot::schemaVersion), field("generatedAt", &Snapshot::generatedAt),
    field("operatingSystemVersion", &Snapshot::operatingSystemVersion),
    field("applicationBuild", &Snapshot::applicationBuild), field("embeddedPlistPresent", &Snapshot::embeddedPlistPresent),
    field("embeddedHelperPresent", &Snapshot::embeddedHelperPresent),
    field("bundleManifestValidation", &Snapshot::bundleManifestValidation),
    field("applicationIPCValidation", &Snapshot::applicationIPCValidation),
    field("embeddedGuardianPlistPresent", &Snapshot::embeddedGuardianPlistPresent),
    field("embeddedGuardianPresent", &Snapshot::embeddedGuardianPresent),
    field("guardianManifestValidation", &Snapshot::guardianManifestValidation),
    field("applicationIdentity", &Snapshot::applicationIdentity), field("helperIdentity", &Snapshot::helperIdentity),
    field("guardianIdentity", &Snapshot::guardianIdentity), field("registration", &Snapshot::registration),
    field("guardianRegistration", &Snapshot::guardianRegistration), field("handshake", &Snapshot::handshake),
    field("guardianHandshake", &Snapshot::guardianHandshake), field("capabilities", &Snapshot::capabilities),
    field("sensorProbes", &Snapshot::sensorProbes), field("qualifiedSampleObservedAt", &Snapshot::qualifiedSampleObservedAt),
    field("secureChannelErrorPresent", &Snapshot::secureChannelErrorPresent),
    field("sensorErrorPresent", &Snapshot::sensorErrorPresent));

// States such as probeRequired and helperRequired do not count, so the constant appOnly and
// transportOnly matrices contribute no available capability and make no helper claim.
bool isAvailable(HardwareCapabilityAvailability availability) {
    return availability == HardwareCapabilityAvailability::availableReadOnly ||
           availability == HardwareCapabilityAvailability::availableControlled;
}

// Not after now and at most `maximumAge` old; a time that is not a number fails.
bool passesTimeCheck(Date recorded, Date now, Seconds maximumAge) {
    // Both bounds are inclusive: with a limit of 30 seconds, a record made now or exactly 30
    // seconds ago passes, while one from 31 seconds ago or one second ahead fails. The first
    // comparison keeps a future time from passing as a negative age.
    return recorded <= now && timeBetween(recorded, now) <= maximumAge;
}

bool isNilDiagnosticInstance(const UUID& instanceID) { return instanceID == HardwareServiceInstanceIdentity::invalid(); }

// Combines the two registrations into a verdict, or returns nothing when both are enabled and
// evaluation may go on. Mixed states without a rule of their own fall to needsAttention: an
// enabled helper with an unregistered guardian, for example.
std::optional<Readiness> registrationVerdict(Registration helper, Registration guardian) {
    if (helper == Registration::unavailableInBuild || guardian == Registration::unavailableInBuild) {
        return Readiness::unavailableBuild;
    }
    // Both services must be in the same state: notRegistered beside notFound does not qualify and
    // ends as needsAttention.
    if (helper == guardian && (helper == Registration::notRegistered || helper == Registration::notFound)) {
        return Readiness::readyToInstall;
    }
    // At least one service awaits approval and the other is either waiting too or already enabled.
    // With requiresApproval beside notRegistered this is false.
    bool approvalPending = (helper == Registration::requiresApproval &&
                            (guardian == Registration::requiresApproval || guardian == Registration::enabled)) ||
                           (helper == Registration::enabled && guardian == Registration::requiresApproval);
    if (approvalPending) return Readiness::approvalRequired;
    if (helper == Registration::enabled && guardian == Registration::enabled) return std::nullopt;
    return Readiness::needsAttention;
}

// Picks one issue for the whole suite, the gravest first: one invalid signature outweighs an ad
// hoc one, and either outweighs a signature that could not be checked. The last return presumes
// that some signature is not verified, which evaluate has established before calling.
HardwareHelperSignatureIssue signatureIssue(const Snapshot& snapshot) {
    const Signature validations[] = {snapshot.applicationIdentity.validation, snapshot.helperIdentity.validation,
                                     snapshot.guardianIdentity.validation};
    auto any = [&](Signature kind) { return std::find(std::begin(validations), std::end(validations), kind) != std::end(validations); };
    if (any(Signature::invalid)) return HardwareHelperSignatureIssue::invalidSignature;
    if (any(Signature::adHoc)) return HardwareHelperSignatureIssue::adHocBuild;
    return HardwareHelperSignatureIssue::verificationUnavailable;
}

bool identityMatches(const HardwareCodeIdentityEvidence& identity, std::string_view signingIdentifier,
                     std::string_view teamIdentifier) {
    // An absent identifier is unequal to whatever text is expected, so missing evidence counts as
    // a mismatch.
    return identity.signingIdentifier == signingIdentifier && identity.teamIdentifier == teamIdentifier;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareCodeSignatureValidation, kSignatureNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareCodeSignatureValidation)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperRegistrationEvidence, kRegistrationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperRegistrationEvidence)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareHelperSignatureIssue, kDiagnosticIssueNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareHelperSignatureIssue)

HardwareCodeIdentityEvidence HardwareCodeIdentityEvidence::make(std::optional<std::string> signingIdentifier,
                                                                std::optional<std::string> teamIdentifier,
                                                                std::int64_t certificateCount,
                                                                HardwareCodeSignatureValidation validation,
                                                                std::optional<std::int32_t> validationStatus) {
    // A negative count becomes zero: -1 is stored as 0 and 3 stays 3. The explicit template
    // argument is needed because the literal 0 is an int.
    return {std::move(signingIdentifier), std::move(teamIdentifier), std::max<std::int64_t>(certificateCount, 0),
            validation, validationStatus};
}

Evaluation HardwareHelperDiagnosticEvaluator::evaluate(
    const Snapshot& snapshot, std::string_view expectedApplicationIdentifier, std::string_view expectedHelperIdentifier,
    std::string_view expectedGuardianIdentifier, std::string_view expectedTeamIdentifier,
    std::string_view expectedHelperBuild, std::string_view expectedGuardianBuild, Date now, Seconds maximumHandshakeAge,
    Seconds maximumGuardianHandshakeAge, Seconds maximumSensorEvidenceAge) {
    const auto& assessments = snapshot.capabilities.assessments;
    // True when at least one available capability comes from the helper; only then does the suite
    // owe a recent qualified sample.
    bool helperClaim = std::any_of(assessments.begin(), assessments.end(), [](const auto& entry) {
        return entry.second.source == HardwareCapabilitySource::privilegedHelper && isAvailable(entry.second.availability);
    });
    // A sensor error overrides a recent sample, and a missing sample time ends the condition
    // before it is dereferenced.
    bool freshSensorEvidence = !snapshot.sensorErrorPresent && snapshot.qualifiedSampleObservedAt &&
                               passesTimeCheck(*snapshot.qualifiedSampleObservedAt, now, maximumSensorEvidenceAge);
    // Without a helper claim no sample is needed, but a reported sensor error still fails the
    // requirement.
    bool sensorRequirementMet = !snapshot.sensorErrorPresent && (!helperClaim || freshSensorEvidence);
    std::set<HardwareCapability> qualifiedSet;
    std::set<HardwareCapability> publicSet;
    // publicSet takes available capabilities from sources other than the helper; qualifiedSet adds
    // the helper's when the sensor evidence is fresh. With displayBrightness from publicAPI and
    // fanTelemetry from the helper, both available, a stale sample leaves only displayBrightness
    // in either set, while a fresh one adds fanTelemetry to qualifiedSet.
    for (const auto& [capability, assessment] : assessments) {
        if (!isAvailable(assessment.availability)) continue;
        bool fromHelper = assessment.source == HardwareCapabilitySource::privilegedHelper;
        if (!fromHelper || freshSensorEvidence) qualifiedSet.insert(capability);
        if (!fromHelper) publicSet.insert(capability);
    }

    // Shared by the early exits: capabilities that do not depend on the helper are kept, but
    // secureSuiteTrusted is false. It captures publicSet by reference, so the set must be filled
    // before the first verdict.
    auto verdict = [&](Readiness readiness) { return Evaluation{readiness, publicSet, false, std::nullopt}; };

    // Comes first because the later fields have meaning only under the current schema and with all
    // four embedded parts present.
    if (snapshot.schemaVersion != Snapshot::currentSchemaVersion || !snapshot.embeddedPlistPresent ||
        !snapshot.embeddedHelperPresent || !snapshot.embeddedGuardianPlistPresent || !snapshot.embeddedGuardianPresent) {
        return verdict(Readiness::unavailableBuild);
    }
    if (!isValid(snapshot.bundleManifestValidation) ||
        snapshot.guardianManifestValidation != FanGuardianBundleManifestValidation::valid) {
        return verdict(Readiness::invalidManifest);
    }
    if (snapshot.applicationIPCValidation != ApplicationIPCEntitlementValidation::valid) {
        return verdict(Readiness::invalidIPCEntitlement);
    }
    if (snapshot.applicationIdentity.validation != Signature::verified ||
        snapshot.helperIdentity.validation != Signature::verified ||
        snapshot.guardianIdentity.validation != Signature::verified) {
        Evaluation evaluation = verdict(Readiness::invalidSignature);
        // This is the one verdict that carries a signature issue; the others leave it empty.
        evaluation.signatureIssue = signatureIssue(snapshot);
        return evaluation;
    }
    if (!identityMatches(snapshot.applicationIdentity, expectedApplicationIdentifier, expectedTeamIdentifier) ||
        !identityMatches(snapshot.helperIdentity, expectedHelperIdentifier, expectedTeamIdentifier) ||
        !identityMatches(snapshot.guardianIdentity, expectedGuardianIdentifier, expectedTeamIdentifier)) {
        return verdict(Readiness::identityMismatch);
    }
    // Registration is judged before the channel and the handshakes, so a suite that is not
    // installed yet is readyToInstall even if a channel error or a missing handshake is recorded.
    if (auto readiness = registrationVerdict(snapshot.registration, snapshot.guardianRegistration)) return verdict(*readiness);
    if (snapshot.secureChannelErrorPresent) return verdict(Readiness::needsAttention);

    const auto& helper = snapshot.handshake;
    // The test for presence must stay first, as the rest dereferences the handshake. A wrong
    // protocol, the invalid instance identity or an expired handshake all count as no handshake
    // yet.
    if (!helper || helper->protocolVersion != HardwareHelperProtocol::currentVersion || isNilDiagnosticInstance(helper->instanceID) ||
        !passesTimeCheck(helper->verifiedAt, now, maximumHandshakeAge)) {
        return verdict(Readiness::secureChannelPending);
    }
    // Compared only once the handshake is acceptable: an expired answer from a different build
    // gives secureChannelPending, not versionMismatch.
    if (helper->helperBuild != expectedHelperBuild) return verdict(Readiness::versionMismatch);

    const auto& guardian = snapshot.guardianHandshake;
    // Held to the helper's rules with its own age limit and two more: the build text must be well
    // formed, and a recovery backend reported as ready must come with candidateReadQualified. When
    // the backend is not ready, the read state is not considered.
    if (!guardian || guardian->protocolVersion != FanGuardianProtocol::version || isNilDiagnosticInstance(guardian->instanceID) ||
        !isValidBuildIdentifier(guardian->guardianBuild) ||
        !passesTimeCheck(guardian->verifiedAt, now, maximumGuardianHandshakeAge) ||
        (guardian->recoveryBackendReady &&
         guardian->recoveryReadState != FanGuardianRecoveryReadState::candidateReadQualified)) {
        return verdict(Readiness::secureChannelPending);
    }
    if (guardian->guardianBuild != expectedGuardianBuild) return verdict(Readiness::versionMismatch);

    // Both remaining results set secureSuiteTrusted, because signatures, identities, registration
    // and handshakes have passed by now. Failing the sensor requirement lowers the verdict to
    // needsAttention and withholds the helper's capabilities.
    if (sensorRequirementMet) return Evaluation{Readiness::healthyReadOnly, qualifiedSet, true, std::nullopt};
    return Evaluation{Readiness::needsAttention, publicSet, true, std::nullopt};
}

// No evaluation means no permission. A readyToInstall result from evaluate already has the flag
// false and no issue; the last two conditions refuse an evaluation put together or decoded
// elsewhere that contradicts itself.
bool HardwareHelperInstallationPreflight::permitsRegistration(const std::optional<Evaluation>& evaluation) {
    return evaluation && evaluation->readiness == Readiness::readyToInstall && !evaluation->secureSuiteTrusted &&
           !evaluation->signatureIssue;
}

// The output format is set by the evidence export preset, so changes to that preset change this
// text as well.
std::string HardwareHelperDiagnosticEncoder::encode(const Snapshot& snapshot) {
    return makeEvidenceExportJSONEncoder().encode(snapshot);
}

void Coding<HardwareCodeIdentityEvidence>::encode(Encoder& encoder, const HardwareCodeIdentityEvidence& value) {
    kIdentityFields.encode(encoder, value);
}
HardwareCodeIdentityEvidence Coding<HardwareCodeIdentityEvidence>::decode(const Decoder& decoder) {
    return kIdentityFields.decode(decoder);
}

void Coding<HardwareHelperHandshakeEvidence>::encode(Encoder& encoder, const HardwareHelperHandshakeEvidence& value) {
    kHandshakeFields.encode(encoder, value);
}
HardwareHelperHandshakeEvidence Coding<HardwareHelperHandshakeEvidence>::decode(const Decoder& decoder) {
    return kHandshakeFields.decode(decoder);
}

void Coding<FanGuardianHandshakeEvidence>::encode(Encoder& encoder, const FanGuardianHandshakeEvidence& value) {
    kGuardianHandshakeFields.encode(encoder, value);
}
FanGuardianHandshakeEvidence Coding<FanGuardianHandshakeEvidence>::decode(const Decoder& decoder) {
    return kGuardianHandshakeFields.decode(decoder);
}

void Coding<Snapshot>::encode(Encoder& encoder, const Snapshot& value) { kDiagnosticSnapshotFields.encode(encoder, value); }
Snapshot Coding<Snapshot>::decode(const Decoder& decoder) { return kDiagnosticSnapshotFields.decode(decoder); }

// The capability set travels as an array of capability texts, in no defined order.
void Coding<Evaluation>::encode(Encoder& encoder, const Evaluation& value) {
    encoder.encode("readiness", value.readiness);
    encoder.encode("qualifiedCapabilities",
                   std::vector<HardwareCapability>(value.qualifiedCapabilities.begin(), value.qualifiedCapabilities.end()));
    encoder.encode("secureSuiteTrusted", value.secureSuiteTrusted);
    encoder.encodeIfPresent("signatureIssue", value.signatureIssue);
}
Evaluation Coding<Evaluation>::decode(const Decoder& decoder) {
    // Read as a list and then gathered into a set, so order is lost and repeats collapse:
    // fanTelemetry listed twice is held once.
    auto capabilities = decoder.decode<std::vector<HardwareCapability>>("qualifiedCapabilities");
    return Evaluation{decoder.decode<Readiness>("readiness"),
                      std::set<HardwareCapability>(capabilities.begin(), capabilities.end()),
                      decoder.decode<bool>("secureSuiteTrusted"),
                      decoder.decodeIfPresent<HardwareHelperSignatureIssue>("signatureIssue")};
}

}  // namespace zolvat
