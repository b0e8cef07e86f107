/*
 * Checks the evaluator that turns a diagnostic snapshot into a readiness verdict, a trust flag, a
 * set of qualified capabilities and a signature issue. The cases start from perfect(), a snapshot
 * judged healthy, and change a few fields, which shows what each rule needs and which of two
 * broken rules gets reported. evaluateDiagnostics holds the expected identifiers, builds, clock
 * and age limits fixed. Further tests cover the preflight that decides on registration and the
 * JSON form of a snapshot.
 */
#include "core/helper/HardwareHelperDiagnostics.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zolvat {
namespace {

using DiagnosticsReadiness = HardwareHelperDiagnosticReadiness;
using Reg = HardwareHelperRegistrationEvidence;
using Sig = HardwareCodeSignatureValidation;
using SignatureIssue = HardwareHelperSignatureIssue;
using Snapshot = HardwareHelperDiagnosticSnapshot;

// A fixed clock keeps the age rules repeatable. The encoding test at the end expects the day of
// this instant in generatedAt, so the two must change together.
const Date kDiagnosticsNow(800'000'000);
const std::string kDiagnosticsTeam = "K7QZ4WX2PM";

// The application, helper and guardian all get the same team and differ in their identifier, so a
// case can break one identity without touching the others.
HardwareCodeIdentityEvidence helperCodeIdentity(std::string identifier, Sig validation = Sig::verified) {
    return HardwareCodeIdentityEvidence::make(std::move(identifier), kDiagnosticsTeam, 3, validation, 0);
}

// A claim that rests on the helper: it drops out of the qualified set whenever the verdict is not
// healthy.
const HardwareCapabilityAssessment kHelperTemperatures{
    HardwareCapabilityAvailability::availableReadOnly, HardwareCapabilitySource::privilegedHelper,
    HardwareReadbackRequirement::notApplicable, HardwareRollbackRequirement::notApplicable,
    HardwareValidationLevel::hardwareTested};
// A claim that rests on a public API, which stays qualified even when the helper suite fails a
// rule.
const HardwareCapabilityAssessment kPublicBrightness{
    HardwareCapabilityAvailability::availableReadOnly, HardwareCapabilitySource::publicAPI,
    HardwareReadbackRequirement::verified, HardwareRollbackRequirement::required, HardwareValidationLevel::hardwareTested};

// Each call draws new random instance identifiers, so two snapshots from separate calls are not
// equal. Tests that compare snapshots have to keep working on the same one.
Snapshot perfect() {
    Snapshot s;
    s.generatedAt = kDiagnosticsNow;
    s.operatingSystemVersion = "Version 26.0 (Build 26A5388g)";
    s.applicationBuild = "42";
    s.embeddedPlistPresent = s.embeddedHelperPresent = s.embeddedGuardianPlistPresent = s.embeddedGuardianPresent = true;
    s.bundleManifestValidation = HardwareHelperBundleManifestValidation::valid;
    s.applicationIPCValidation = ApplicationIPCEntitlementValidation::valid;
    s.guardianManifestValidation = FanGuardianBundleManifestValidation::valid;
    s.applicationIdentity = helperCodeIdentity("com.mervadon.zolvat");
    s.helperIdentity = helperCodeIdentity("com.mervadon.zolvat.hardware-helper");
    s.guardianIdentity = helperCodeIdentity("com.mervadon.zolvat.fan-guardian");
    s.registration = s.guardianRegistration = Reg::enabled;
    // Protocol 9 and build "19" are what the evaluator accepts, and the instance must not be the
    // nil UUID. At 10 s old, the handshake is far inside the 300 s limit.
    s.handshake = HardwareHelperHandshakeEvidence{9, "19", UUID::random(), kDiagnosticsNow - 10};
    // The guardian has its own protocol number, 5, and its own build, "7". The flag says that the
    // recovery backend is ready, which is accepted here because the read state beside it is
    // qualified.
    s.guardianHandshake = FanGuardianHandshakeEvidence{5, "7", UUID::random(), kDiagnosticsNow - 10, true,
                                                       FanGuardianRecoveryReadState::candidateReadQualified,
                                                       FanGuardianJournalState::absent};
    // These two replacements supply the capabilities that make up kQualifiedSet, one from each
    // kind of source.
    s.capabilities = HardwareHelperCapabilities::transportOnly()
                         .replacing(HardwareCapability::numericTemperatures, kHelperTemperatures)
                         .replacing(HardwareCapability::displayBrightness, kPublicBrightness);
    // The powermetrics probe timed out, yet the snapshot is still judged healthy, so a failed
    // probe alone does not spoil the verdict.
    s.sensorProbes = {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kDiagnosticsNow - 10, 0, std::nullopt},
                      {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, kDiagnosticsNow - 10, 20, std::nullopt}};
    // Needed because the temperature claim comes from the helper; without a sample time the
    // verdict falls to needsAttention.
    s.qualifiedSampleObservedAt = kDiagnosticsNow - 10;
    return s;
}

HardwareHelperDiagnosticEvaluation evaluateDiagnostics(const Snapshot& snapshot) {
    // Five minutes are 300 s. A handshake exactly 300 s old still counts, one of 300.001 s does
    // not, and one dated 1 s after the clock is refused as well.
    return HardwareHelperDiagnosticEvaluator::evaluate(snapshot, "com.mervadon.zolvat", "com.mervadon.zolvat.hardware-helper",
                                                       "com.mervadon.zolvat.fan-guardian", kDiagnosticsTeam, "19", "7", kDiagnosticsNow, Minutes(5),
                                                       Minutes(5), Minutes(5));
}

// What is left of the claims in perfect() once the helper can no longer back its own.
const std::set<HardwareCapability> kPublicSet{HardwareCapability::displayBrightness};
const std::set<HardwareCapability> kQualifiedSet{HardwareCapability::numericTemperatures,
                                                 HardwareCapability::displayBrightness};

TEST(HardwareHelperDiagnosticsTests, PerfectSuiteIsHealthyAndTrusted) {
    auto evaluation = evaluateDiagnostics(perfect());
    EXPECT_EQ(evaluation, (HardwareHelperDiagnosticEvaluation{DiagnosticsReadiness::healthyReadOnly, kQualifiedSet, true, std::nullopt}));
    // Healthy means the services are already enabled, so the preflight does not permit registering
    // them again.
    EXPECT_FALSE(HardwareHelperInstallationPreflight::permitsRegistration(evaluation));
}

TEST(HardwareHelperDiagnosticsTests, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        DiagnosticsReadiness readiness;
        // False by default, since most rows break something the suite's trust depends on. The rows
        // for a sample or sensor problem set it to true: the verdict drops to needsAttention, but
        // the suite stays trusted.
        bool trusted = false;
        // Set only in the rows that end in invalidSignature; a wrong team or identifier is an
        // identityMismatch and names no signature issue.
        std::optional<SignatureIssue> issue = std::nullopt;
    };
    // Builds are judged in two steps. "18" and "7a" are acceptable texts that differ from the
    // expected build, so they give versionMismatch. An empty build or "7 " is not acceptable as a
    // build at all, so the channel stays pending. A wrong protocol number also leaves it pending
    // and is not reported as a version mismatch.
    const Case cases[] = {
        {"schema 7", [](Snapshot& s) { s.schemaVersion = 7; }, DiagnosticsReadiness::unavailableBuild},
        {"guardian missing", [](Snapshot& s) { s.embeddedGuardianPresent = false; }, DiagnosticsReadiness::unavailableBuild},
        {"manifest before entitlement",
         [](Snapshot& s) {
             // The manifest and the entitlement are both broken, and the verdict invalidManifest
             // shows which is judged first.
             s.guardianManifestValidation = FanGuardianBundleManifestValidation::malformed;
             s.applicationIPCValidation = ApplicationIPCEntitlementValidation::appSandboxIncompatible;
         },
         DiagnosticsReadiness::invalidManifest},
        {"entitlement", [](Snapshot& s) { s.applicationIPCValidation = ApplicationIPCEntitlementValidation::entitlementsUnavailable; },
         DiagnosticsReadiness::invalidIPCEntitlement},
        {"invalid beats ad hoc",
         [](Snapshot& s) {
             // The invalid guardian decides although the helper has a fault too, so the worst
             // finding is reported and not the first one met.
             s.helperIdentity.validation = Sig::adHoc;
             s.guardianIdentity.validation = Sig::invalid;
         },
         DiagnosticsReadiness::invalidSignature, false, SignatureIssue::invalidSignature},
        {"ad hoc beats unavailable",
         [](Snapshot& s) {
             // By the same ranking, an ad hoc signature outweighs one that could not be verified.
             s.applicationIdentity.validation = Sig::unavailable;
             s.helperIdentity.validation = Sig::adHoc;
         },
         DiagnosticsReadiness::invalidSignature, false, SignatureIssue::adHocBuild},
        {"all unavailable",
         [](Snapshot& s) {
             // With nothing worse to report, being unable to verify is an issue in itself and is
             // not taken for a pass.
             s.applicationIdentity.validation = s.helperIdentity.validation = s.guardianIdentity.validation = Sig::unavailable;
         },
         DiagnosticsReadiness::invalidSignature, false, SignatureIssue::verificationUnavailable},
        {"guardian team absent", [](Snapshot& s) { s.guardianIdentity.teamIdentifier.reset(); }, DiagnosticsReadiness::identityMismatch},
        {"helper identifier", [](Snapshot& s) { s.helperIdentity.signingIdentifier = "com.other"; }, DiagnosticsReadiness::identityMismatch},
        {"certificate count is ignored", [](Snapshot& s) { s.helperIdentity.certificateCount = 9; }, DiagnosticsReadiness::healthyReadOnly,
         true},
        {"both not registered",
         [](Snapshot& s) { s.registration = s.guardianRegistration = Reg::notRegistered; }, DiagnosticsReadiness::readyToInstall},
        {"both not found", [](Snapshot& s) { s.registration = s.guardianRegistration = Reg::notFound; }, DiagnosticsReadiness::readyToInstall},
        {"not registered and not found",
         [](Snapshot& s) {
             // Neither service is registered here, but the two states differ. Only matching pairs,
             // both notRegistered or both notFound, lead to readyToInstall.
             s.registration = Reg::notRegistered;
             s.guardianRegistration = Reg::notFound;
         },
         DiagnosticsReadiness::needsAttention},
        {"approval then enabled", [](Snapshot& s) { s.registration = Reg::requiresApproval; }, DiagnosticsReadiness::approvalRequired},
        {"enabled then approval", [](Snapshot& s) { s.guardianRegistration = Reg::requiresApproval; },
         DiagnosticsReadiness::approvalRequired},
        {"enabled and not registered", [](Snapshot& s) { s.guardianRegistration = Reg::notRegistered; },
         DiagnosticsReadiness::needsAttention},
        {"unknown against unavailable",
         [](Snapshot& s) {
             // One service that the build cannot provide settles the verdict, whatever is known
             // about the other.
             s.registration = Reg::unknown;
             s.guardianRegistration = Reg::unavailableInBuild;
         },
         DiagnosticsReadiness::unavailableBuild},
        {"secure channel error", [](Snapshot& s) { s.secureChannelErrorPresent = true; }, DiagnosticsReadiness::needsAttention},
        {"no handshake", [](Snapshot& s) { s.handshake.reset(); }, DiagnosticsReadiness::secureChannelPending},
        {"helper protocol 8", [](Snapshot& s) { s.handshake->protocolVersion = 8; }, DiagnosticsReadiness::secureChannelPending},
        {"nil helper instance", [](Snapshot& s) { s.handshake->instanceID = UUID(); }, DiagnosticsReadiness::secureChannelPending},
        {"handshake from the future", [](Snapshot& s) { s.handshake->verifiedAt = kDiagnosticsNow + 1; }, DiagnosticsReadiness::secureChannelPending},
        {"handshake exactly 300 s old", [](Snapshot& s) { s.handshake->verifiedAt = kDiagnosticsNow - 300; }, DiagnosticsReadiness::healthyReadOnly,
         true},
        {"handshake 300.001 s old", [](Snapshot& s) { s.handshake->verifiedAt = kDiagnosticsNow - 300.001; },
         DiagnosticsReadiness::secureChannelPending},
        {"helper build 18", [](Snapshot& s) { s.handshake->helperBuild = "18"; }, DiagnosticsReadiness::versionMismatch},
        {"guardian build 7a", [](Snapshot& s) { s.guardianHandshake->guardianBuild = "7a"; }, DiagnosticsReadiness::versionMismatch},
        {"empty guardian build", [](Snapshot& s) { s.guardianHandshake->guardianBuild = ""; }, DiagnosticsReadiness::secureChannelPending},
        {"guardian build with a space", [](Snapshot& s) { s.guardianHandshake->guardianBuild = "7 "; },
         DiagnosticsReadiness::secureChannelPending},
        {"guardian protocol 4", [](Snapshot& s) { s.guardianHandshake->protocolVersion = 4; }, DiagnosticsReadiness::secureChannelPending},
        {"ready backend without qualified read",
         [](Snapshot& s) { s.guardianHandshake->recoveryReadState = FanGuardianRecoveryReadState::notProbed; },
         DiagnosticsReadiness::secureChannelPending},
        {"backend not ready, any read state",
         [](Snapshot& s) {
             // The read state matters only while the backend claims to be ready. The row above has
             // the same notProbed state with a ready backend and is left pending, whereas this one
             // is healthy.
             s.guardianHandshake->recoveryBackendReady = false;
             s.guardianHandshake->recoveryReadState = FanGuardianRecoveryReadState::notProbed;
         },
         DiagnosticsReadiness::healthyReadOnly, true},
        {"no sample time", [](Snapshot& s) { s.qualifiedSampleObservedAt.reset(); }, DiagnosticsReadiness::needsAttention, true},
        {"sample in the future", [](Snapshot& s) { s.qualifiedSampleObservedAt = kDiagnosticsNow + 1; }, DiagnosticsReadiness::needsAttention, true},
        {"sensor error", [](Snapshot& s) { s.sensorErrorPresent = true; }, DiagnosticsReadiness::needsAttention, true},
    };
    for (const auto& c : cases) {
        // A fresh snapshot for each row keeps one change from reaching the next.
        Snapshot snapshot = perfect();
        c.change(snapshot);
        auto evaluation = evaluateDiagnostics(snapshot);
        EXPECT_EQ(evaluation.readiness, c.readiness) << c.name;
        EXPECT_EQ(evaluation.secureSuiteTrusted, c.trusted) << c.name;
        EXPECT_EQ(evaluation.signatureIssue, c.issue) << c.name;
        // Any verdict short of healthy keeps only the brightness claim, even in the rows where the
        // suite is trusted. For healthy rows the full set is checked in the test of the unchanged
        // snapshot.
        if (evaluation.readiness != DiagnosticsReadiness::healthyReadOnly) {
            EXPECT_EQ(evaluation.qualifiedCapabilities, kPublicSet) << c.name;
        }
    }
}

TEST(HardwareHelperDiagnosticsTests, NoHelperClaimNeedsNoSample) {
    Snapshot snapshot = perfect();
    // Starting again from transportOnly leaves out the temperature claim, so no available
    // capability rests on the helper.
    snapshot.capabilities = HardwareHelperCapabilities::transportOnly().replacing(HardwareCapability::displayBrightness,
                                                                                  kPublicBrightness);
    // The same reset gives needsAttention in the table above, where the temperature claim is
    // present. Without that claim no sample is required.
    snapshot.qualifiedSampleObservedAt.reset();
    auto evaluation = evaluateDiagnostics(snapshot);
    EXPECT_EQ(evaluation.readiness, DiagnosticsReadiness::healthyReadOnly);
    EXPECT_EQ(evaluation.qualifiedCapabilities, kPublicSet);
    // A sensor error is different from a missing sample: it lowers the verdict even when the
    // helper claims nothing.
    snapshot.sensorErrorPresent = true;
    EXPECT_EQ(evaluateDiagnostics(snapshot).readiness, DiagnosticsReadiness::needsAttention);
}

TEST(HardwareHelperDiagnosticsTests, PreflightPermitsOnlyAnUntrustedReadyVerdict) {
    using HardwareHelperInstallationPreflight::permitsRegistration;
    Snapshot snapshot = perfect();
    // Both services change together, because a mixed pair would not be ready to install.
    snapshot.registration = snapshot.guardianRegistration = Reg::notRegistered;
    EXPECT_TRUE(permitsRegistration(evaluateDiagnostics(snapshot)));
    // With no evaluation there is nothing to base a permission on, so the answer is no.
    EXPECT_FALSE(permitsRegistration(std::nullopt));
    // Written by hand to vary one member at a time. Readiness alone does not permit registration:
    // the suite must also be untrusted and free of a signature issue.
    EXPECT_FALSE(permitsRegistration(HardwareHelperDiagnosticEvaluation{DiagnosticsReadiness::readyToInstall, {}, true, std::nullopt}));
    EXPECT_FALSE(permitsRegistration(HardwareHelperDiagnosticEvaluation{DiagnosticsReadiness::readyToInstall, {}, false, SignatureIssue::adHocBuild}));
}

TEST(HardwareHelperDiagnosticsTests, EncodedSnapshotLeavesAbsentOptionalsOutAndSortsKeys) {
    Snapshot snapshot = perfect();
    snapshot.handshake.reset();
    snapshot.guardianHandshake.reset();
    // Leaves the optional members of this identity unset as well, and passes a negative count that
    // make raises to 0.
    snapshot.helperIdentity = HardwareCodeIdentityEvidence::make(std::nullopt, std::nullopt, -3, Sig::unavailable, std::nullopt);
    EXPECT_EQ(snapshot.helperIdentity.certificateCount, 0);
    std::string json = HardwareHelperDiagnosticEncoder::encode(snapshot);
    EXPECT_EQ(json.find("\"handshake\""), std::string::npos);
    EXPECT_EQ(json.find("\"guardianHandshake\""), std::string::npos);
    // Searches the whole text, so an absent optional at any depth must be left out and not written
    // as null.
    EXPECT_EQ(json.find("null"), std::string::npos);
    // The names agree up to "application", and then B sorts before I, which is plain character
    // order.
    EXPECT_LT(json.find("\"applicationBuild\""), json.find("\"applicationIPCValidation\""));
    // Here the first difference is E against P after "sensor".
    EXPECT_LT(json.find("\"sensorErrorPresent\""), json.find("\"sensorProbes\""));
    // The spaces on both sides of the colon belong to the expected layout. The match stops at the
    // T, so the time of day is left open.
    EXPECT_NE(json.find("\"generatedAt\" : \"2026-05-09T"), std::string::npos) << json;

    JSONDecoder decoder;
    // The encoder writes dates as ISO 8601 text, so the decoder has to be set to the same form
    // before the round trip.
    decoder.options.dateStrategy = DateCodingStrategy::iso8601;
    EXPECT_EQ(decoder.decode<Snapshot>(json), snapshot);
    // Writing the field directly bypasses make. The value comes back as -3, so the raising to 0
    // happens in make and not in encoding or decoding.
    snapshot.helperIdentity.certificateCount = -3;
    EXPECT_EQ(decoder.decode<Snapshot>(HardwareHelperDiagnosticEncoder::encode(snapshot)).helperIdentity.certificateCount, -3);
}

}  // namespace
}  // namespace zolvat
