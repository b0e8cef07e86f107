#include "core/helper/HardwareHelperDiagnostics.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zolvat {
namespace {

using Readiness = HardwareHelperDiagnosticReadiness;
using Reg = HardwareHelperRegistrationEvidence;
using Sig = HardwareCodeSignatureValidation;
using Issue = HardwareHelperSignatureIssue;
using Snapshot = HardwareHelperDiagnosticSnapshot;

const Date kNow(800'000'000);
const std::string kTeam = "K7QZ4WX2PM";

HardwareCodeIdentityEvidence identity(std::string identifier, Sig validation = Sig::verified) {
    return HardwareCodeIdentityEvidence::make(std::move(identifier), kTeam, 3, validation, 0);
}

const HardwareCapabilityAssessment kHelperTemperatures{
    HardwareCapabilityAvailability::availableReadOnly, HardwareCapabilitySource::privilegedHelper,
    HardwareReadbackRequirement::notApplicable, HardwareRollbackRequirement::notApplicable,
    HardwareValidationLevel::hardwareTested};
const HardwareCapabilityAssessment kPublicBrightness{
    HardwareCapabilityAvailability::availableReadOnly, HardwareCapabilitySource::publicAPI,
    HardwareReadbackRequirement::verified, HardwareRollbackRequirement::required, HardwareValidationLevel::hardwareTested};

Snapshot perfect() {
    Snapshot s;
    s.generatedAt = kNow;
    s.operatingSystemVersion = "Version 26.0 (Build 26A5388g)";
    s.applicationBuild = "42";
    s.embeddedPlistPresent = s.embeddedHelperPresent = s.embeddedGuardianPlistPresent = s.embeddedGuardianPresent = true;
    s.bundleManifestValidation = HardwareHelperBundleManifestValidation::valid;
    s.applicationIPCValidation = ApplicationIPCEntitlementValidation::valid;
    s.guardianManifestValidation = FanGuardianBundleManifestValidation::valid;
    s.applicationIdentity = identity("com.mervadon.zolvat");
    s.helperIdentity = identity("com.mervadon.zolvat.hardware-helper");
    s.guardianIdentity = identity("com.mervadon.zolvat.fan-guardian");
    s.registration = s.guardianRegistration = Reg::enabled;
    s.handshake = HardwareHelperHandshakeEvidence{9, "19", UUID::random(), kNow - 10};
    s.guardianHandshake = FanGuardianHandshakeEvidence{5, "7", UUID::random(), kNow - 10, true,
                                                       FanGuardianRecoveryReadState::candidateReadQualified,
                                                       FanGuardianJournalState::absent};
    s.capabilities = HardwareHelperCapabilities::transportOnly()
                         .replacing(HardwareCapability::numericTemperatures, kHelperTemperatures)
                         .replacing(HardwareCapability::displayBrightness, kPublicBrightness);
    s.sensorProbes = {{HardwareSensorBackend::powermetrics, HardwareSensorProbeState::timedOut, kNow - 10, 0, std::nullopt},
                      {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, kNow - 10, 20, std::nullopt}};
    s.qualifiedSampleObservedAt = kNow - 10;
    return s;
}

HardwareHelperDiagnosticEvaluation evaluate(const Snapshot& snapshot) {
    return HardwareHelperDiagnosticEvaluator::evaluate(snapshot, "com.mervadon.zolvat", "com.mervadon.zolvat.hardware-helper",
                                                       "com.mervadon.zolvat.fan-guardian", kTeam, "19", "7", kNow, Minutes(5),
                                                       Minutes(5), Minutes(5));
}

const std::set<HardwareCapability> kPublicSet{HardwareCapability::displayBrightness};
const std::set<HardwareCapability> kQualifiedSet{HardwareCapability::numericTemperatures,
                                                 HardwareCapability::displayBrightness};

TEST(HardwareHelperDiagnosticsTests, PerfectSuiteIsHealthyAndTrusted) {
    auto evaluation = evaluate(perfect());
    EXPECT_EQ(evaluation, (HardwareHelperDiagnosticEvaluation{Readiness::healthyReadOnly, kQualifiedSet, true, std::nullopt}));
    EXPECT_FALSE(HardwareHelperInstallationPreflight::permitsRegistration(evaluation));
}

TEST(HardwareHelperDiagnosticsTests, RulesInOrder) {
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        Readiness readiness;
        bool trusted = false;
        std::optional<Issue> issue = std::nullopt;
    };
    const Case cases[] = {
        {"schema 7", [](Snapshot& s) { s.schemaVersion = 7; }, Readiness::unavailableBuild},
        {"guardian missing", [](Snapshot& s) { s.embeddedGuardianPresent = false; }, Readiness::unavailableBuild},
        {"manifest before entitlement",
         [](Snapshot& s) {
             s.guardianManifestValidation = FanGuardianBundleManifestValidation::malformed;
             s.applicationIPCValidation = ApplicationIPCEntitlementValidation::appSandboxIncompatible;
         },
         Readiness::invalidManifest},
        {"entitlement", [](Snapshot& s) { s.applicationIPCValidation = ApplicationIPCEntitlementValidation::entitlementsUnavailable; },
         Readiness::invalidIPCEntitlement},
        {"invalid beats ad hoc",
         [](Snapshot& s) {
             s.helperIdentity.validation = Sig::adHoc;
             s.guardianIdentity.validation = Sig::invalid;
         },
         Readiness::invalidSignature, false, Issue::invalidSignature},
        {"ad hoc beats unavailable",
         [](Snapshot& s) {
             s.applicationIdentity.validation = Sig::unavailable;
             s.helperIdentity.validation = Sig::adHoc;
         },
         Readiness::invalidSignature, false, Issue::adHocBuild},
        {"all unavailable",
         [](Snapshot& s) {
             s.applicationIdentity.validation = s.helperIdentity.validation = s.guardianIdentity.validation = Sig::unavailable;
         },
         Readiness::invalidSignature, false, Issue::verificationUnavailable},
        {"guardian team absent", [](Snapshot& s) { s.guardianIdentity.teamIdentifier.reset(); }, Readiness::identityMismatch},
        {"helper identifier", [](Snapshot& s) { s.helperIdentity.signingIdentifier = "com.other"; }, Readiness::identityMismatch},
        {"certificate count is ignored", [](Snapshot& s) { s.helperIdentity.certificateCount = 9; }, Readiness::healthyReadOnly,
         true},
        {"both not registered",
         [](Snapshot& s) { s.registration = s.guardianRegistration = Reg::notRegistered; }, Readiness::readyToInstall},
        {"both not found", [](Snapshot& s) { s.registration = s.guardianRegistration = Reg::notFound; }, Readiness::readyToInstall},
        {"not registered and not found",
         [](Snapshot& s) {
             s.registration = Reg::notRegistered;
             s.guardianRegistration = Reg::notFound;
         },
         Readiness::needsAttention},
        {"approval then enabled", [](Snapshot& s) { s.registration = Reg::requiresApproval; }, Readiness::approvalRequired},
        {"enabled then approval", [](Snapshot& s) { s.guardianRegistration = Reg::requiresApproval; },
         Readiness::approvalRequired},
        {"enabled and not registered", [](Snapshot& s) { s.guardianRegistration = Reg::notRegistered; },
         Readiness::needsAttention},
        {"unknown against unavailable",
         [](Snapshot& s) {
             s.registration = Reg::unknown;
             s.guardianRegistration = Reg::unavailableInBuild;
         },
         Readiness::unavailableBuild},
        {"secure channel error", [](Snapshot& s) { s.secureChannelErrorPresent = true; }, Readiness::needsAttention},
        {"no handshake", [](Snapshot& s) { s.handshake.reset(); }, Readiness::secureChannelPending},
        {"helper protocol 8", [](Snapshot& s) { s.handshake->protocolVersion = 8; }, Readiness::secureChannelPending},
        {"nil helper instance", [](Snapshot& s) { s.handshake->instanceID = UUID(); }, Readiness::secureChannelPending},
        {"handshake from the future", [](Snapshot& s) { s.handshake->verifiedAt = kNow + 1; }, Readiness::secureChannelPending},
        {"handshake exactly 300 s old", [](Snapshot& s) { s.handshake->verifiedAt = kNow - 300; }, Readiness::healthyReadOnly,
         true},
        {"handshake 300.001 s old", [](Snapshot& s) { s.handshake->verifiedAt = kNow - 300.001; },
         Readiness::secureChannelPending},
        {"helper build 18", [](Snapshot& s) { s.handshake->helperBuild = "18"; }, Readiness::versionMismatch},
        {"guardian build 7a", [](Snapshot& s) { s.guardianHandshake->guardianBuild = "7a"; }, Readiness::versionMismatch},
        {"empty guardian build", [](Snapshot& s) { s.guardianHandshake->guardianBuild = ""; }, Readiness::secureChannelPending},
        {"guardian build with a space", [](Snapshot& s) { s.guardianHandshake->guardianBuild = "7 "; },
         Readiness::secureChannelPending},
        {"guardian protocol 4", [](Snapshot& s) { s.guardianHandshake->protocolVersion = 4; }, Readiness::secureChannelPending},
        {"ready backend without qualified read",
         [](Snapshot& s) { s.guardianHandshake->recoveryReadState = FanGuardianRecoveryReadState::notProbed; },
         Readiness::secureChannelPending},
        {"backend not ready, any read state",
         [](Snapshot& s) {
             s.guardianHandshake->recoveryBackendReady = false;
             s.guardianHandshake->recoveryReadState = FanGuardianRecoveryReadState::notProbed;
         },
         Readiness::healthyReadOnly, true},
        {"no sample time", [](Snapshot& s) { s.qualifiedSampleObservedAt.reset(); }, Readiness::needsAttention, true},
        {"sample in the future", [](Snapshot& s) { s.qualifiedSampleObservedAt = kNow + 1; }, Readiness::needsAttention, true},
        {"sensor error", [](Snapshot& s) { s.sensorErrorPresent = true; }, Readiness::needsAttention, true},
    };
    for (const auto& c : cases) {
        Snapshot snapshot = perfect();
        c.change(snapshot);
        auto evaluation = evaluate(snapshot);
        EXPECT_EQ(evaluation.readiness, c.readiness) << c.name;
        EXPECT_EQ(evaluation.secureSuiteTrusted, c.trusted) << c.name;
        EXPECT_EQ(evaluation.signatureIssue, c.issue) << c.name;
        if (evaluation.readiness != Readiness::healthyReadOnly) {
            EXPECT_EQ(evaluation.qualifiedCapabilities, kPublicSet) << c.name;
        }
    }
}

TEST(HardwareHelperDiagnosticsTests, NoHelperClaimNeedsNoSample) {
    Snapshot snapshot = perfect();
    snapshot.capabilities = HardwareHelperCapabilities::transportOnly().replacing(HardwareCapability::displayBrightness,
                                                                                  kPublicBrightness);
    snapshot.qualifiedSampleObservedAt.reset();
    auto evaluation = evaluate(snapshot);
    EXPECT_EQ(evaluation.readiness, Readiness::healthyReadOnly);
    EXPECT_EQ(evaluation.qualifiedCapabilities, kPublicSet);
    snapshot.sensorErrorPresent = true;
    EXPECT_EQ(evaluate(snapshot).readiness, Readiness::needsAttention);
}

TEST(HardwareHelperDiagnosticsTests, PreflightPermitsOnlyAnUntrustedReadyVerdict) {
    using HardwareHelperInstallationPreflight::permitsRegistration;
    Snapshot snapshot = perfect();
    snapshot.registration = snapshot.guardianRegistration = Reg::notRegistered;
    EXPECT_TRUE(permitsRegistration(evaluate(snapshot)));
    EXPECT_FALSE(permitsRegistration(std::nullopt));
    EXPECT_FALSE(permitsRegistration(HardwareHelperDiagnosticEvaluation{Readiness::readyToInstall, {}, true, std::nullopt}));
    EXPECT_FALSE(permitsRegistration(HardwareHelperDiagnosticEvaluation{Readiness::readyToInstall, {}, false, Issue::adHocBuild}));
}

TEST(HardwareHelperDiagnosticsTests, EncodedSnapshotLeavesAbsentOptionalsOutAndSortsKeys) {
    Snapshot snapshot = perfect();
    snapshot.handshake.reset();
    snapshot.guardianHandshake.reset();
    snapshot.helperIdentity = HardwareCodeIdentityEvidence::make(std::nullopt, std::nullopt, -3, Sig::unavailable, std::nullopt);
    EXPECT_EQ(snapshot.helperIdentity.certificateCount, 0);
    std::string json = HardwareHelperDiagnosticEncoder::encode(snapshot);
    EXPECT_EQ(json.find("\"handshake\""), std::string::npos);
    EXPECT_EQ(json.find("\"guardianHandshake\""), std::string::npos);
    EXPECT_EQ(json.find("null"), std::string::npos);
    EXPECT_LT(json.find("\"applicationBuild\""), json.find("\"applicationIPCValidation\""));
    EXPECT_LT(json.find("\"sensorErrorPresent\""), json.find("\"sensorProbes\""));
    EXPECT_NE(json.find("\"generatedAt\" : \"2026-05-09T"), std::string::npos) << json;

    JSONDecoder decoder;
    decoder.options.dateStrategy = DateCodingStrategy::iso8601;
    EXPECT_EQ(decoder.decode<Snapshot>(json), snapshot);
    snapshot.helperIdentity.certificateCount = -3;
    EXPECT_EQ(decoder.decode<Snapshot>(HardwareHelperDiagnosticEncoder::encode(snapshot)).helperIdentity.certificateCount, -3);
}

}  // namespace
}  // namespace zolvat
