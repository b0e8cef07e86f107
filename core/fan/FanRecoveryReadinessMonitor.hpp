#pragma once

// The guardian's latest observation preflight with its time, so that health answers never touch
// the SMC. A snapshot older than the caller's maximum age, or dated in the future, reads as
// `notProbed`.

#include <mutex>
#include <optional>

#include "base/Duration.hpp"
#include "core/fan/FanAutomaticRestorationExecutor.hpp"
#include "core/fan/FanRecoveryObservationPreflight.hpp"

namespace zolvat {

class FanRecoveryReadinessMonitor {
public:
    struct Health {
        FanGuardianRecoveryReadState recoveryReadState = FanGuardianRecoveryReadState::notProbed;
        bool recoveryBackendReady = false;
        bool operator==(const Health&) const = default;
    };

    // The time is taken as given.
    FanRecoveryReadinessMonitor(const FanRecoveryObservationPreflight& preflight, Date observedAt);

    // Ignored for a time that is not finite or earlier than the current snapshot's.
    void record(const FanRecoveryObservationPreflight& preflight, Date observedAt);

    // The backend is ready only for a fresh qualified snapshot whose admitted observation the
    // backend's restoration authority matches.
    Health health(Date now, const FanAutomaticRestorationBackend* backend, Seconds maximumAge) const;
    FanGuardianRecoveryReadState readState(Date now, Seconds maximumAge) const;

private:
    struct Snapshot {
        FanGuardianRecoveryReadState state;
        std::optional<FanRecoveryGuardianObservation> authorizedObservation;
        Date observedAt;
    };
    static Snapshot snapshotOf(const FanRecoveryObservationPreflight& preflight, Date observedAt);
    // Under the lock.
    bool isFresh(Date now, Seconds maximumAge) const;

    mutable std::mutex lock_;
    Snapshot snapshot_;
};

}  // namespace zolvat
