/*
 * Turns stored proofs and the model's capability matrix into export text, and takes in one kind of
 * proof, the guardian crash proof, from raw bytes. An import ends by writing both the proof and
 * the rejection flag, and the status text is worked out from those two and the built-in authority
 * catalog. The same catalog serves the import gate, the decoding and the later export, so a crash
 * proof is judged by one set of authorities throughout.
 */
#include "app/hardware/HardwareQualificationEvidence.hpp"

#include "app/hardware/HardwareEvidenceDocument.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareGuardianCrashAuthorityCatalog.hpp"

namespace zolvat {

namespace {

const HardwareGuardianCrashAuthorityCatalog& crashAuthorities() { return HardwareGuardianCrashAuthorityCatalog::builtIn(); }

}  // namespace

HardwareQualificationEvidence::HardwareQualificationEvidence(HardwareServiceHandshake::SystemString systemString,
                                                             Proofs proofs)
    : systemString_(std::move(systemString)), proofs_(proofs) {}

std::optional<std::string> HardwareQualificationEvidence::helperRestartProofJSON() const {
    const auto& proof = proofs_.helperRestartProof.value();
    if (!proof) return std::nullopt;
    return evidenceDocumentText([&] { return HardwareServiceRestartProofPolicy::encode(*proof); });
}

std::optional<std::string> HardwareQualificationEvidence::sleepWakeProofJSON() const {
    const auto& proof = proofs_.sleepWakeProof.value();
    if (!proof) return std::nullopt;
    return evidenceDocumentText([&] { return HardwareSleepWakeProofPolicy::encode(*proof); });
}

// The session is needed as well as the proof, because encoding takes the session's id; a proof
// left without its session gives no document.
std::optional<std::string> HardwareQualificationEvidence::guardianCrashProofJSON() const {
    const auto& proof = proofs_.guardianCrashProof.value();
    const auto& session = proofs_.qualificationSession.value();
    if (!proof || !session) return std::nullopt;
    return evidenceDocumentText(
        [&] { return HardwareGuardianCrashProofPolicy::encode(*proof, session->id, crashAuthorities()); });
}

std::optional<HardwareModelCapabilityMatrix> HardwareQualificationEvidence::modelCapabilityMatrix(Date now) const {
    const auto model = systemString_("hw.model");
    if (!model) return std::nullopt;
    try {
        // An unreadable system build is handed on as an empty optional and left for the assessment
        // to judge, whereas an unreadable model has already ended the call.
        return HardwareModelCapabilityMatrix::currentResearchAssessment(
            *model, systemString_("kern.osversion"), PrivilegedServiceReleaseIdentity::guardianBuild,
            FanRecoveryAuthorityCatalog::builtIn(), now);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> HardwareQualificationEvidence::modelCapabilityMatrixJSON(Date now) const {
    const auto matrix = modelCapabilityMatrix(now);
    if (!matrix) return std::nullopt;
    try {
        return matrix->jsonData();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool HardwareQualificationEvidence::canImportGuardianCrashProof() const {
    const auto& session = proofs_.qualificationSession.value();
    return session && session->status == HardwareQualificationSessionStatus::qualified &&
           !crashAuthorities().authorities().empty();
}

// Every failure, whether a closed gate or a decoding error, leaves the local proof empty, so a
// failed import also replaces a proof held before.
void HardwareQualificationEvidence::importGuardianCrashProof(const Bytes& data) {
    std::optional<HardwareGuardianCrashProof> proof;
    if (canImportGuardianCrashProof()) {
        try {
            // Dereferencing the session relies on the gate just above having found one.
            proof = HardwareGuardianCrashProofPolicy::decode(data, proofs_.qualificationSession.value()->id,
                                                             crashAuthorities());
        } catch (const std::exception&) {
        }
    }
    // The flag is worked out before the proof is moved away. Bytes that fail to decode give a flag
    // of true and an empty stored proof.
    proofs_.guardianCrashImportRejected = !proof.has_value();
    proofs_.guardianCrashProof = std::move(proof);
}

void HardwareQualificationEvidence::forgetGuardianCrashProof() {
    proofs_.guardianCrashProof = std::nullopt;
    // Without this reset the status would go on reporting a rejection that belonged to the earlier
    // session.
    proofs_.guardianCrashImportRejected = false;
}

std::string HardwareQualificationEvidence::guardianCrashProofStatusText() const {
    if (proofs_.guardianCrashProof.value()) return localizedString("Evidence bound");
    // Tested before the rejection flag, because with no authorities the gate refuses any import
    // unread, and calling the proof invalid would mislead.
    if (crashAuthorities().authorities().empty()) return localizedString("No approved fault harness in this build");
    if (proofs_.guardianCrashImportRejected.value()) return localizedString("Rejected · signed crash proof was invalid");
    return localizedString("Awaiting signed external proof");
}

}  // namespace zolvat
