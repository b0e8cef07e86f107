#pragma once

// Everything the fan guardian process keeps and decides, apart from its socket: the replay guard,
// its instance, the journal folder and state, and the readiness snapshot that a background loop
// renews by probing the fans. It never writes an SMC key and holds no restoration backend.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.hpp"
#include "base/Duration.hpp"
#include "base/UUID.hpp"
#include "core/fan/FanGuardianRequestExecutor.hpp"
#include "core/fan/FanRecoveryJournalStore.hpp"
#include "core/fan/FanRecoveryReadinessMonitor.hpp"
#include "core/fan/FanRecoveryGuardianObservationSource.hpp"
#include "core/fan/FanRecoverySystemIdentity.hpp"
#include "daemons/fan-guardian/SMCFanRecoveryReadProbe.hpp"

namespace zolvat {

struct FanGuardianConfiguration {
    static constexpr const char* journalFileName = "fan-recovery-v1.json";
    static constexpr Seconds readinessRecheckInterval{300};
    static constexpr Seconds healthSnapshotMaximumAge{600};
    static constexpr Seconds maximumQualificationAge{2};

    std::filesystem::path journalAnchor;
    std::vector<std::string> journalComponents;
    std::uint32_t ownerUID = 0;
    std::uint32_t ownerGID = 0;

    // Root's guardian folder.
    static FanGuardianConfiguration standard();
    std::filesystem::path journalDirectory() const;
};

// Maps a probe result to the capture the observation preflight takes.
FanRecoveryQualificationCapture qualificationCapture(const SMCFanRecoveryReadProbe::Result& result);

class FanGuardianService {
public:
    // Takes the start-up preflight (a blocking probe) and provisions the journal folder; a
    // provisioning failure only leaves the journal state `storeUnavailable`.
    FanGuardianService(FanGuardianConfiguration configuration, SMCFanRecoveryReadProbe probe,
                       FanRecoverySystemIdentityProvider identityProvider, const Clock& clock);
    ~FanGuardianService();  // stops the readiness loop
    FanGuardianService(const FanGuardianService&) = delete;
    FanGuardianService& operator=(const FanGuardianService&) = delete;

    // Probes now and then every `readinessRecheckInterval` on its own thread.
    void startReadinessLoop();

    // One request's answer; safe from any thread.
    FanGuardianResponseEnvelope handle(const FanGuardianRequestEnvelope& envelope);

    FanGuardianJournalState journalState() const;
    bool journalProvisioned() const { return journalProvisioned_; }
    const UUID& instanceID() const { return instanceID_; }

private:
    void readinessLoop();

    FanGuardianConfiguration configuration_;
    SMCFanRecoveryReadProbe probe_;
    FanRecoverySystemIdentityProvider identityProvider_;
    const Clock& clock_;
    HardwareHelperReplayGuard replayGuard_;
    UUID instanceID_;
    FanRecoveryJournalStore journalStore_;
    FanRecoveryGuardianObservationSource observationSource_;
    FanRecoveryReadinessMonitor readinessMonitor_;
    bool journalProvisioned_ = false;

    std::mutex loopLock_;
    std::condition_variable loopWake_;
    bool stopping_ = false;
    std::thread loop_;
};

}  // namespace zolvat
