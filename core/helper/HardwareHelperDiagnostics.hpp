#pragma once

// What the application records about the privileged suite (the files the bundle carries and their
// checks, the code identities, the launchd registrations, the last verified handshakes and sensor
// evidence), how that record is judged, whether the daemons may be registered, and the document
// for support.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "base/EnumText.hpp"
#include "base/UUID.hpp"
#include "core/fan/FanGuardianBundleManifestValidator.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/helper/ApplicationIPCEntitlementValidator.hpp"
#include "core/helper/HardwareHelperBundleManifestValidator.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperDiagnosticReadiness.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"

namespace zolvat {

enum class HardwareCodeSignatureValidation { verified, adHoc, invalid, unavailable };

enum class HardwareHelperRegistrationEvidence { unavailableInBuild, notRegistered, requiresApproval, enabled, notFound, unknown };

enum class HardwareHelperSignatureIssue { adHocBuild, invalidSignature, verificationUnavailable };

ZOLVAT_DECLARE_ENUM_TEXT(HardwareCodeSignatureValidation)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperRegistrationEvidence)
ZOLVAT_DECLARE_ENUM_TEXT(HardwareHelperSignatureIssue)

struct HardwareCodeIdentityEvidence {
    std::optional<std::string> signingIdentifier;
    std::optional<std::string> teamIdentifier;
    std::int64_t certificateCount = 0;
    HardwareCodeSignatureValidation validation = HardwareCodeSignatureValidation::unavailable;
    // The status of the inspection's last code-signing call; absent when there was nothing to inspect.
    std::optional<std::int32_t> validationStatus;

    // A negative certificate count is stored as 0; decoding keeps what the document holds.
    static HardwareCodeIdentityEvidence make(std::optional<std::string> signingIdentifier,
                                             std::optional<std::string> teamIdentifier, std::int64_t certificateCount,
                                             HardwareCodeSignatureValidation validation,
                                             std::optional<std::int32_t> validationStatus);

    bool operator==(const HardwareCodeIdentityEvidence&) const = default;
};

struct HardwareHelperHandshakeEvidence {
    std::int64_t protocolVersion = 0;
    std::string helperBuild;
    UUID instanceID;
    Date verifiedAt;

    bool operator==(const HardwareHelperHandshakeEvidence&) const = default;
};

struct FanGuardianHandshakeEvidence {
    std::int64_t protocolVersion = 0;
    std::string guardianBuild;
    UUID instanceID;
    Date verifiedAt;
    bool recoveryBackendReady = false;
    FanGuardianRecoveryReadState recoveryReadState = FanGuardianRecoveryReadState::notProbed;
    FanGuardianJournalState journalState = FanGuardianJournalState::absent;

    bool operator==(const FanGuardianHandshakeEvidence&) const = default;
};

struct HardwareHelperDiagnosticSnapshot {
    static constexpr std::int64_t currentSchemaVersion = 8;

    std::int64_t schemaVersion = currentSchemaVersion;
    Date generatedAt;
    std::string operatingSystemVersion;
    std::string applicationBuild;
    bool embeddedPlistPresent = false;
    bool embeddedHelperPresent = false;
    HardwareHelperBundleManifestValidation bundleManifestValidation = HardwareHelperBundleManifestValidation::missing;
    ApplicationIPCEntitlementValidation applicationIPCValidation = ApplicationIPCEntitlementValidation::entitlementsUnavailable;
    bool embeddedGuardianPlistPresent = false;
    bool embeddedGuardianPresent = false;
    FanGuardianBundleManifestValidation guardianManifestValidation = FanGuardianBundleManifestValidation::malformed;
    HardwareCodeIdentityEvidence applicationIdentity;
    HardwareCodeIdentityEvidence helperIdentity;
    HardwareCodeIdentityEvidence guardianIdentity;
    HardwareHelperRegistrationEvidence registration = HardwareHelperRegistrationEvidence::unavailableInBuild;
    HardwareHelperRegistrationEvidence guardianRegistration = HardwareHelperRegistrationEvidence::unavailableInBuild;
    std::optional<HardwareHelperHandshakeEvidence> handshake;
    std::optional<FanGuardianHandshakeEvidence> guardianHandshake;
    HardwareHelperCapabilities capabilities;
    std::vector<HardwareSensorProbeEvidence> sensorProbes;
    std::optional<Date> qualifiedSampleObservedAt;
    bool secureChannelErrorPresent = false;
    bool sensorErrorPresent = false;

    bool operator==(const HardwareHelperDiagnosticSnapshot&) const = default;
};

struct HardwareHelperDiagnosticEvaluation {
    HardwareHelperDiagnosticReadiness readiness = HardwareHelperDiagnosticReadiness::unavailableBuild;
    std::set<HardwareCapability> qualifiedCapabilities;
    // True only when every check of the suite passed, both handshakes included.
    bool secureSuiteTrusted = false;
    // Present only with the verdict `invalidSignature`.
    std::optional<HardwareHelperSignatureIssue> signatureIssue;

    bool operator==(const HardwareHelperDiagnosticEvaluation&) const = default;
};

namespace HardwareHelperDiagnosticEvaluator {

// One verdict for every snapshot: the first rule that yields one decides. Never fails.
// A recorded time passes when it is not after `now` and at most that old.
HardwareHelperDiagnosticEvaluation evaluate(const HardwareHelperDiagnosticSnapshot& snapshot,
                                            std::string_view expectedApplicationIdentifier,
                                            std::string_view expectedHelperIdentifier,
                                            std::string_view expectedGuardianIdentifier,
                                            std::string_view expectedTeamIdentifier, std::string_view expectedHelperBuild,
                                            std::string_view expectedGuardianBuild, Date now, Seconds maximumHandshakeAge,
                                            Seconds maximumGuardianHandshakeAge, Seconds maximumSensorEvidenceAge);

}  // namespace HardwareHelperDiagnosticEvaluator

namespace HardwareHelperInstallationPreflight {

// Only an untrusted `readyToInstall` verdict without a signature issue permits registration.
bool permitsRegistration(const std::optional<HardwareHelperDiagnosticEvaluation>& evaluation);

}  // namespace HardwareHelperInstallationPreflight

namespace HardwareHelperDiagnosticEncoder {

// The snapshot as the support package's "Secure Suite diagnostic": ISO-8601 dates, pretty
// printed, keys sorted at every level, absent optionals left out.
std::string encode(const HardwareHelperDiagnosticSnapshot& snapshot);

}  // namespace HardwareHelperDiagnosticEncoder

ZOLVAT_DECLARE_CODING(HardwareCodeSignatureValidation)
ZOLVAT_DECLARE_CODING(HardwareHelperRegistrationEvidence)
ZOLVAT_DECLARE_CODING(HardwareHelperSignatureIssue)
ZOLVAT_DECLARE_CODING(HardwareCodeIdentityEvidence)
ZOLVAT_DECLARE_CODING(HardwareHelperHandshakeEvidence)
ZOLVAT_DECLARE_CODING(FanGuardianHandshakeEvidence)
ZOLVAT_DECLARE_CODING(HardwareHelperDiagnosticSnapshot)
ZOLVAT_DECLARE_CODING(HardwareHelperDiagnosticEvaluation)

}  // namespace zolvat
