#pragma once

// The qualification campaign draft: the qualified session bound to the signed builds on this Mac
// and to whichever service proofs have been collected, assembled afresh on every read.

#include <filesystem>
#include <optional>
#include <string>

#include "app/hardware/HardwareServiceHandshake.hpp"
#include "base/Observable.hpp"
#include "core/qualification/HardwareGuardianCrashProof.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"

namespace zolvat {

namespace platform {
class CodeIdentityService;
}  // namespace platform

class HardwareQualificationCampaignDraft {
public:
    // The three executables whose signed builds the campaign names.
    struct SignedBuilds {
        const platform::CodeIdentityService& codeIdentity;
        std::filesystem::path application;
        std::filesystem::path helper;
        std::filesystem::path guardian;
    };
    // The manager's fields of the session and its proofs.
    struct Evidence {
        const Observable<std::optional<HardwareQualificationSession>>& qualificationSession;
        const Observable<std::optional<HardwareServiceRestartProof>>& helperRestartProof;
        const Observable<std::optional<HardwareGuardianCrashProof>>& guardianCrashProof;
        const Observable<std::optional<HardwareSleepWakeProof>>& sleepWakeProof;
    };

    HardwareQualificationCampaignDraft(SignedBuilds builds, HardwareServiceHandshake::SystemString systemString,
                                       Evidence evidence);

    // None unless every binding holds.
    std::optional<HardwareQualificationCampaign> campaign() const;
    std::optional<std::string> campaignJSON() const;

private:
    SignedBuilds builds_;
    HardwareServiceHandshake::SystemString systemString_;
    Evidence evidence_;
};

}  // namespace zolvat
