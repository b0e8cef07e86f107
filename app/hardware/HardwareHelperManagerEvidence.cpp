// The evidence documents for export, and the import of a signed guardian crash proof.

#include "app/hardware/HardwareHelperManager.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"

namespace zolvat {

namespace {

// The one place this file reads the built-in authority catalog, so import, export and status text
// judge a crash proof against the same list.
const HardwareGuardianCrashAuthorityCatalog& crashAuthorities() { return HardwareGuardianCrashAuthorityCatalog::builtIn(); }

}  // namespace

// Takes the encoder as a callback, not its finished bytes, so that an exception raised while
// encoding happens inside this try and becomes an empty result. The bytes go into the string
// unchanged. Exceptions not derived from std::exception still reach the caller.
std::optional<std::string> HardwareHelperManager::documentText(const std::function<Bytes()>& encode) {
    try {
        const Bytes bytes = encode();
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HardwareHelperManager::helperRestartProofJSON() const {
    const auto& proof = helperRestartProof_.value();
    if (!proof) return std::nullopt;
    return documentText([&] { return HardwareServiceRestartProofPolicy::encode(*proof); });
}

std::optional<std::string> HardwareHelperManager::sleepWakeProofJSON() const {
    const auto& proof = sleepWakeProof_.value();
    if (!proof) return std::nullopt;
    return documentText([&] { return HardwareSleepWakeProofPolicy::encode(*proof); });
}

// The proof is encoded against the id of the session held now, so without a session there is no
// document even if a proof is stored.
std::optional<std::string> HardwareHelperManager::guardianCrashProofJSON() const {
    const auto& proof = guardianCrashProof_.value();
    const auto& session = qualificationSession_.value();
    if (!proof || !session) return std::nullopt;
    return documentText([&] { return HardwareGuardianCrashProofPolicy::encode(*proof, session->id, crashAuthorities()); });
}

// The model identifier is required, while the OS build goes in as an optional and may be absent.
// An exception from the assessment gives the same empty result as an unknown model.
std::optional<HardwareModelCapabilityMatrix> HardwareHelperManager::modelCapabilityMatrix(Date now) const {
    const auto model = environment_.systemString("hw.model");
    if (!model) return std::nullopt;
    try {
        return HardwareModelCapabilityMatrix::currentResearchAssessment(
            *model, environment_.systemString("kern.osversion"), PrivilegedServiceReleaseIdentity::guardianBuild,
            FanRecoveryAuthorityCatalog::builtIn(), now);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HardwareHelperManager::modelCapabilityMatrixJSON(Date now) const {
    const auto matrix = modelCapabilityMatrix(now);
    if (!matrix) return std::nullopt;
    try {
        return matrix->jsonData();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HardwareHelperManager::qualificationReceiptJSON(Date now) {
    // Runs before the receipt is built, because makeQualificationReceipt reads the stored sensor
    // state as it stands at that moment. This is also why the method is not const.
    expireStaleSensorEvidence(now);
    const auto receipt = makeQualificationReceipt(now);
    if (!receipt) return std::nullopt;
    return documentText([&] { return HardwareQualificationReceiptEncoder::encode(*receipt, now); });
}

// A crash proof is tied to a qualified session, and with an empty authority catalog there is
// nobody whose signature could be accepted.
bool HardwareHelperManager::canImportGuardianCrashProof() const {
    const auto& session = qualificationSession_.value();
    return session && session->status == HardwareQualificationSessionStatus::qualified &&
           !crashAuthorities().authorities().empty();
}

void HardwareHelperManager::importGuardianCrashProof(const Bytes& data) {
    std::optional<HardwareGuardianCrashProof> proof;
    if (canImportGuardianCrashProof()) {
        try {
            // Decoding checks the data against the current session id and the authority list. The
            // session is dereferenced without a test here because canImportGuardianCrashProof has
            // just established that it exists.
            proof = HardwareGuardianCrashProofPolicy::decode(data, qualificationSession_.value()->id, crashAuthorities());
        } catch (const std::exception&) {
        }
    }
    // Both fields are written from the same optional, so they cannot disagree. A refused import,
    // whether not permitted or failing to decode, also replaces a proof accepted earlier with
    // nothing. The flag must be computed before the move on the next line.
    guardianCrashImportRejected_ = !proof.has_value();
    guardianCrashProof_ = std::move(proof);
}

// The order of the tests decides the text. A held proof wins; then an empty catalog is reported
// ahead of a rejection, since in that case an import is refused whatever the data holds.
std::string HardwareHelperManager::guardianCrashProofStatusText() const {
    if (guardianCrashProof_.value()) return localizedString("Evidence bound");
    if (crashAuthorities().authorities().empty()) return localizedString("No approved fault harness in this build");
    if (guardianCrashImportRejected_.value()) return localizedString("Rejected · signed crash proof was invalid");
    return localizedString("Awaiting signed external proof");
}

}  // namespace zolvat
