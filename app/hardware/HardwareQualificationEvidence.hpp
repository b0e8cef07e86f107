#pragma once

// The evidence documents for export, and the import of a signed guardian crash proof.

#include <optional>
#include <string>

#include "app/hardware/HardwareServiceHandshake.hpp"
#include "base/Bytes.hpp"
#include "base/Date.hpp"
#include "base/Observable.hpp"
#include "core/qualification/HardwareGuardianCrashProof.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

namespace zolvat {

class HardwareQualificationEvidence {
public:
    // The manager's fields of the session and its proofs; only the crash proof is written here.
    struct Proofs {
        const Observable<std::optional<HardwareQualificationSession>>& qualificationSession;
        const Observable<std::optional<HardwareServiceRestartProof>>& helperRestartProof;
        const Observable<std::optional<HardwareSleepWakeProof>>& sleepWakeProof;
        Observable<std::optional<HardwareGuardianCrashProof>>& guardianCrashProof;
        Observable<bool>& guardianCrashImportRejected;
    };

    HardwareQualificationEvidence(HardwareServiceHandshake::SystemString systemString, Proofs proofs);

    // Each proof's document; none without the proof or when it no longer validates.
    std::optional<std::string> helperRestartProofJSON() const;
    std::optional<std::string> sleepWakeProofJSON() const;
    std::optional<std::string> guardianCrashProofJSON() const;

    // The capability matrix of this model; none when the model cannot be read or the matrix refused.
    std::optional<HardwareModelCapabilityMatrix> modelCapabilityMatrix(Date now) const;
    std::optional<std::string> modelCapabilityMatrixJSON(Date now) const;

    bool canImportGuardianCrashProof() const;
    // Keeps the proof only when it verifies against the session and an approved harness.
    void importGuardianCrashProof(const Bytes& data);
    // A new session starts without the last one's crash proof.
    void forgetGuardianCrashProof();
    std::string guardianCrashProofStatusText() const;

private:
    HardwareServiceHandshake::SystemString systemString_;
    Proofs proofs_;
};

}  // namespace zolvat
