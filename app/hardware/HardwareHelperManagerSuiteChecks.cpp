// The suite's inspection: what the bundle carries, how the daemons are registered, and the
// diagnostic snapshot built from both.

#include <system_error>

#include "app/hardware/HardwareHelperManager.hpp"
#include "app/hardware/HardwareSuiteDiagnosis.hpp"
#include "base/ByteText.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedServiceSuitePolicy.hpp"
#include "platform/CodeIdentityService.hpp"
#include "platform/KernelInfo.hpp"
#include "platform/PropertyList.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

namespace {

// Faults found before a validator sees any content. The checks run in the order existence, type,
// size, read, and the first that applies is reported.
enum class ManifestFault { missing, notRegularFile, oversized, malformed };

// The property list's bytes, or why they cannot be judged. A link is never followed.
std::variant<std::string, ManifestFault> readManifest(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // A missing file can show up as an error code as well as a status, so
    // no_such_file_or_directory also reads as missing. Another error, such as denied access to the
    // directory, is reported as notRegularFile, since the type could not be established.
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return error && error != std::errc::no_such_file_or_directory ? ManifestFault::notRegularFile
                                                                      : ManifestFault::missing;
    }
    // symlink_status describes the link itself, so a link to a valid list fails here along with
    // directories and devices.
    if (status.type() != std::filesystem::file_type::regular) return ManifestFault::notRegularFile;
    const auto size = std::filesystem::file_size(path, error);
    // A size that cannot be read is reported as oversized. A file of exactly the maximum size
    // passes.
    if (error || size > HardwareSuiteLayout::maximumPropertyListSize) return ManifestFault::oversized;
    try {
        // The limit is given again because the file can change between the size check and the
        // read. A standard exception from the read becomes malformed.
        const Bytes bytes = Files::readFile(path, HardwareSuiteLayout::maximumPropertyListSize);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return ManifestFault::malformed;
    }
}

// Looks at the entry itself, so a dangling link counts as present; what it points to is not
// checked. A path that cannot be examined has an unknown type, which exists() reports as false,
// and the error overload keeps it from throwing.
bool isPresent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Turns the registration verdict into a state for the settings. Registration yields at most
// enabled, not Healthy, so sampling and qualification stay refused on the strength of it alone.
HardwareHelperLifecycleState lifecycleState(PrivilegedServiceSuiteState suite) {
    switch (suite) {
        case PrivilegedServiceSuiteState::notInstalled: return HardwareHelperLifecycleState::notInstalled();
        case PrivilegedServiceSuiteState::approvalRequired: return HardwareHelperLifecycleState::approvalRequired();
        case PrivilegedServiceSuiteState::enabled: return HardwareHelperLifecycleState::enabled();
        case PrivilegedServiceSuiteState::partialRegistration:
            return HardwareHelperLifecycleState::failed(localizedString(
                "The secure hardware suite is only partially registered. Use Restart Suite to repair it safely."));
        case PrivilegedServiceSuiteState::notFound:
            return HardwareHelperLifecycleState::failed(
                localizedString("macOS could not load the embedded secure hardware suite. Check its signatures and "
                                "service configuration."));
        case PrivilegedServiceSuiteState::unknown:
            return HardwareHelperLifecycleState::failed(localizedString("macOS returned an unknown secure-suite status."));
    }
    return HardwareHelperLifecycleState::failed(localizedString("macOS returned an unknown secure-suite status."));
}

}  // namespace

// A missing Info.plist, text that does not parse, an absent key and a value that is not a string
// all end in "unknown", so callers get a build text in each case. The read is limited to 1 << 20
// bytes, which is 1 MiB.
std::string HardwareHelperManager::applicationBuildOf(const std::filesystem::path& bundle) {
    try {
        const Bytes bytes = Files::readFile(bundle / "Contents" / "Info.plist", 1 << 20);
        const auto root = platform::parsePropertyList(textView(bytes));
        if (const auto* dictionary = root ? root->dictionary() : nullptr) {
            if (auto found = dictionary->find("CFBundleVersion"); found != dictionary->end()) {
                if (const auto* text = found->second.string()) return *text;
            }
        }
    } catch (const std::exception&) {
    }
    return "unknown";
}

std::optional<std::string> HardwareHelperManager::defaultSystemString(std::string_view name) {
    return platform::kernelString(name);
}

// All four entries must exist, helper and guardian alike, but only their presence is tested.
// Signatures and manifest content are left to the other checks.
bool HardwareHelperManager::isSuiteEmbedded() const {
    return isPresent(propertyListURL(HardwareSuiteLayout::helperPropertyList)) && isPresent(helperExecutableURL()) &&
           isPresent(propertyListURL(HardwareSuiteLayout::guardianPropertyList)) && isPresent(guardianExecutableURL());
}

// Reads and judges the file afresh on each call, so two calls can disagree when the bundle changes
// in between. A file-level fault is translated one for one and returns before the validator, so
// the std::get below finds the text.
HardwareHelperBundleManifestValidation HardwareHelperManager::helperManifestValidation() const {
    auto manifest = readManifest(propertyListURL(HardwareSuiteLayout::helperPropertyList));
    if (auto* fault = std::get_if<ManifestFault>(&manifest)) {
        switch (*fault) {
            case ManifestFault::missing: return HardwareHelperBundleManifestValidation::missing;
            case ManifestFault::notRegularFile: return HardwareHelperBundleManifestValidation::notRegularFile;
            case ManifestFault::oversized: return HardwareHelperBundleManifestValidation::oversized;
            case ManifestFault::malformed: return HardwareHelperBundleManifestValidation::malformed;
        }
    }
    using namespace PrivilegedServiceSigningIdentity;
    return HardwareHelperBundleManifestValidator::validate(std::get<std::string>(manifest), helper,
                                                           HardwareSuiteLayout::helperExecutable,
                                                           PrivilegedServiceIPCIdentity::helperMachService,
                                                           teamIdentifier, helper);
}

FanGuardianBundleManifestValidation HardwareHelperManager::guardianManifestValidation() const {
    auto manifest = readManifest(propertyListURL(HardwareSuiteLayout::guardianPropertyList));
    // The guardian's verdicts have no file-level cases: every such fault is malformed.
    if (std::holds_alternative<ManifestFault>(manifest)) return FanGuardianBundleManifestValidation::malformed;
    using namespace PrivilegedServiceSigningIdentity;
    return FanGuardianBundleManifestValidator::validate(std::get<std::string>(manifest), guardian,
                                                        HardwareSuiteLayout::guardianExecutable,
                                                        PrivilegedServiceIPCIdentity::guardianMachService,
                                                        teamIdentifier, guardian);
}

ApplicationIPCEntitlementValidation HardwareHelperManager::entitlementValidation() const {
    return validateApplicationIPCEntitlements(environment_.entitlements);
}

// Turns a lookup or its failure into evidence, so callers need no error handling for a bad
// signature; exceptions other than CodeIdentityError still pass through. Without a location the
// evidence is unavailable and carries no status code.
HardwareCodeIdentityEvidence HardwareHelperManager::inspectCodeIdentity(
    const std::optional<std::filesystem::path>& location) const {
    if (!location) return HardwareCodeIdentityEvidence::make(std::nullopt, std::nullopt, 0,
                                                            HardwareCodeSignatureValidation::unavailable, std::nullopt);
    try {
        const auto information = environment_.codeIdentity.staticCodeSigningInformation(*location);
        std::optional<std::string> team;
        if (!information.teamIdentifier.empty()) team = information.teamIdentifier;
        const auto certificates = static_cast<std::int64_t>(information.certificates.size());
        // Ad hoc needs both signs, no certificate and no team. Zero certificates with no team
        // gives adHoc, while three certificates without a team, or a team alone, give verified.
        const auto validation = certificates == 0 && !team ? HardwareCodeSignatureValidation::adHoc
                                                           : HardwareCodeSignatureValidation::verified;
        return HardwareCodeIdentityEvidence::make(information.identifier, team, certificates, validation, 0);
    } catch (const platform::CodeIdentityError& error) {
        // Only codeInvalid gives an invalid verdict; each other kind is reported as unavailable.
        // One is added to the kind below so that an enumerator of value 0 is not confused with the
        // 0 that a successful lookup records.
        const bool missing = error.kind() != platform::CodeIdentityError::Case::codeInvalid;
        return HardwareCodeIdentityEvidence::make(
            std::nullopt, std::nullopt, 0,
            missing ? HardwareCodeSignatureValidation::unavailable : HardwareCodeSignatureValidation::invalid,
            static_cast<std::int32_t>(error.kind()) + 1);
    }
}

// Covers the bundle's side only: it looks at neither the registration nor the code signatures, and
// the manifests are read from disk again on each call.
bool HardwareHelperManager::isSuiteIntact() const {
    return isSuiteEmbedded() && helperManifestValidation() == HardwareHelperBundleManifestValidation::valid &&
           guardianManifestValidation() == FanGuardianBundleManifestValidation::valid &&
           entitlementValidation() == ApplicationIPCEntitlementValidation::valid;
}

// The immediate counterpart of refreshDiagnostics: it inspects and publishes within the call and
// returns the verdict. It neither waits for a posted diagnosis nor expires stale sensor evidence,
// and it leaves secureSuiteReadOnlyAdmitted_ unchanged.
HardwareHelperDiagnosticEvaluation HardwareHelperManager::rediagnoseSuite() {
    const auto applicationIdentity = inspectCodeIdentity(environment_.bundle / "Contents" / "MacOS" / "Zolvat");
    const auto helperIdentity = inspectCodeIdentity(helperExecutableURL());
    const auto guardianIdentity = inspectCodeIdentity(guardianExecutableURL());
    const Date at = now();
    auto snapshot = makeDiagnosticSnapshot(applicationIdentity, helperIdentity, guardianIdentity, at);
    auto evaluation = diagnoseSuiteOfThisBuild(snapshot, at);
    diagnosticSnapshot_ = std::move(snapshot);
    diagnosticEvaluation_ = evaluation;
    return evaluation;
}

HardwareHelperRegistrationEvidence HardwareHelperManager::registrationEvidence(const char* propertyList) const {
    // One missing entry of the four makes both daemons unavailable in the build, whichever of them
    // it belongs to.
    if (!isSuiteEmbedded()) return HardwareHelperRegistrationEvidence::unavailableInBuild;
    switch (serviceStatus(propertyList)) {
        case PrivilegedServiceStatus::notRegistered: return HardwareHelperRegistrationEvidence::notRegistered;
        case PrivilegedServiceStatus::enabled: return HardwareHelperRegistrationEvidence::enabled;
        case PrivilegedServiceStatus::requiresApproval: return HardwareHelperRegistrationEvidence::requiresApproval;
        case PrivilegedServiceStatus::notFound: return HardwareHelperRegistrationEvidence::notFound;
        case PrivilegedServiceStatus::unknown: return HardwareHelperRegistrationEvidence::unknown;
    }
    return HardwareHelperRegistrationEvidence::unknown;
}

std::optional<FanGuardianHandshakeEvidence> HardwareHelperManager::guardianHandshake() const {
    const auto& evidence = fanGuardianEvidence_.value();
    // A relay that is not verified, or is verified without a health report, contributes no
    // handshake.
    if (evidence.state != FanGuardianRelayState::verified || !evidence.health) return std::nullopt;
    const auto& health = *evidence.health;
    // The time is when the relay's evidence was observed, not when the snapshot is built, so an
    // old handshake keeps its age.
    return FanGuardianHandshakeEvidence{health.protocolVersion,     health.build,
                                        health.instanceID,          evidence.observedAt,
                                        health.recoveryBackendReady, health.recoveryReadState,
                                        health.journalState};
}

// Gathers without changing state. The three identities and the time are passed in by the caller;
// the rest is read now, so in a posted diagnosis it reflects the state when the posted work runs,
// not when it was requested.
HardwareHelperDiagnosticSnapshot HardwareHelperManager::makeDiagnosticSnapshot(
    const HardwareCodeIdentityEvidence& applicationIdentity, const HardwareCodeIdentityEvidence& helperIdentity,
    const HardwareCodeIdentityEvidence& guardianIdentity, Date generatedAt) const {
    HardwareHelperDiagnosticSnapshot snapshot;
    snapshot.generatedAt = generatedAt;
    // The process information's form, "Version … (Build …)": a campaign binds its receipts to the
    // build through it. The kernel release stands for both numbers here.
    const auto build = environment_.systemString("kern.osversion");
    // A value of 23A344 gives "Version 23A344 (Build 23A344)"; without a value the whole text is
    // "unknown".
    snapshot.operatingSystemVersion = build ? "Version " + *build + " (Build " + *build + ")" : "unknown";
    snapshot.applicationBuild = applicationBuildOf(environment_.bundle);
    snapshot.embeddedPlistPresent = isPresent(propertyListURL(HardwareSuiteLayout::helperPropertyList));
    snapshot.embeddedHelperPresent = isPresent(helperExecutableURL());
    snapshot.bundleManifestValidation = helperManifestValidation();
    snapshot.applicationIPCValidation = entitlementValidation();
    snapshot.embeddedGuardianPlistPresent = isPresent(propertyListURL(HardwareSuiteLayout::guardianPropertyList));
    snapshot.embeddedGuardianPresent = isPresent(guardianExecutableURL());
    snapshot.guardianManifestValidation = guardianManifestValidation();
    snapshot.applicationIdentity = applicationIdentity;
    snapshot.helperIdentity = helperIdentity;
    snapshot.guardianIdentity = guardianIdentity;
    snapshot.registration = registrationEvidence(HardwareSuiteLayout::helperPropertyList);
    snapshot.guardianRegistration = registrationEvidence(HardwareSuiteLayout::guardianPropertyList);
    snapshot.handshake = lastHandshake_.value();
    snapshot.guardianHandshake = guardianHandshake();
    snapshot.capabilities = capabilities_.value();
    snapshot.sensorProbes = sensorProbes_.value();
    // A failed pass or an empty snapshot does not clear or move this time, so it can stand beside
    // sensorErrorPresent.
    snapshot.qualifiedSampleObservedAt = lastSampleAt_.value();
    snapshot.secureChannelErrorPresent = secureChannelErrorPresent_.value();
    snapshot.sensorErrorPresent = lastSensorError_.value().has_value();
    return snapshot;
}

void HardwareHelperManager::stopSuiteEvidence() {
    finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
        return HardwareQualificationSessionPolicy::interrupt(session, HardwareQualificationSessionInterruption::serviceStopped, at);
    });
}

void HardwareHelperManager::refreshSuiteStatus() { refreshSuiteStatus(HealthCheckPatience::once); }

// Decides from the outside in: files present, manifests, entitlement, then registration. The first
// check that fails sets the state, so a registered daemon in a bundle with a bad manifest reports
// the manifest, and no health check is started here.
void HardwareHelperManager::refreshSuiteStatus(HealthCheckPatience patience) {
    if (!isSuiteEmbedded()) {
        stopSuiteEvidence();
        revokePrivilegedEvidence();
        state_ = HardwareHelperLifecycleState::unavailableInBuild();
    } else if (helperManifestValidation() != HardwareHelperBundleManifestValidation::valid ||
               guardianManifestValidation() != FanGuardianBundleManifestValidation::valid) {
        stopSuiteEvidence();
        revokePrivilegedEvidence();
        state_ = HardwareHelperLifecycleState::failed(
            localizedString("The embedded secure-suite manifests failed security validation."));
    } else if (entitlementValidation() != ApplicationIPCEntitlementValidation::valid) {
        stopSuiteEvidence();
        revokePrivilegedEvidence();
        state_ = HardwareHelperLifecycleState::failed(
            localizedString("This build is missing Zolvat's exact direct-distribution helper channel entitlement."));
    } else {
        state_ = lifecycleState(PrivilegedServiceSuitePolicy::evaluate(
            serviceStatus(HardwareSuiteLayout::helperPropertyList), serviceStatus(HardwareSuiteLayout::guardianPropertyList)));
        if (state_.value().is<HardwareHelperLifecycleState::Enabled>()) {
            healthCheck_.check(patience);
        } else {
            stopSuiteEvidence();
            fanGuardianEvidence_ = FanGuardianRelayEvidence::unavailable(now());
            revokePrivilegedEvidence();
            // No row speaks for the probes of a suite that is gone.
            if (state_.value().is<HardwareHelperLifecycleState::NotInstalled>()) sampler_.forgetProbes();
        }
    }
    lastCheckedAt_ = now();
    refreshDiagnostics();
}

void HardwareHelperManager::refreshDiagnostics() {
    // A request made while a diagnosis is pending is dropped. Little is lost, as the pending one
    // reads the state when it runs and so sees changes made before that.
    if (isDiagnosing_.value()) return;
    // Expiry comes first so that the snapshot does not present sensor capabilities whose evidence
    // has gone stale.
    expireStaleSensorEvidence(now());
    isDiagnosing_ = true;
    const auto application = environment_.bundle / "Contents" / "MacOS" / "Zolvat";
    const auto helper = helperExecutableURL();
    const auto guardian = guardianExecutableURL();
    // A missing executable goes on as nullopt, which inspectCodeIdentity reports as unavailable
    // without asking the code identity service.
    const bool helperPresent = isPresent(helper);
    const bool guardianPresent = isPresent(guardian);
    environment_.loop.post(guarded([this, application, helper, guardian, helperPresent, guardianPresent] {
        const auto applicationIdentity = inspectCodeIdentity(application);
        const auto helperIdentity = inspectCodeIdentity(helperPresent ? std::optional(helper) : std::nullopt);
        const auto guardianIdentity = inspectCodeIdentity(guardianPresent ? std::optional(guardian) : std::nullopt);
        const Date at = now();
        auto snapshot = makeDiagnosticSnapshot(applicationIdentity, helperIdentity, guardianIdentity, at);
        auto evaluation = diagnoseSuiteOfThisBuild(snapshot, at);
        diagnosticSnapshot_ = std::move(snapshot);
        // sampleSensors checks this flag, so a diagnosis that does not trust the suite stops later
        // passes, and one that does lifts that bar. It is copied before evaluation is moved away.
        secureSuiteReadOnlyAdmitted_ = evaluation.secureSuiteTrusted;
        diagnosticEvaluation_ = std::move(evaluation);
        isDiagnosing_ = false;
    }));
}

// Gives nullopt both when no diagnosis is held yet and when encoding fails; the caller cannot tell
// the two apart.
std::optional<std::string> HardwareHelperManager::diagnosticJSON() const {
    if (!diagnosticSnapshot_.value()) return std::nullopt;
    try {
        return HardwareHelperDiagnosticEncoder::encode(*diagnosticSnapshot_.value());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zolvat
