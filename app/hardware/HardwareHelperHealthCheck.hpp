#pragma once

// The health check: the proof that the secure channel works before anything the helper reports is
// trusted, and the withdrawal of privileged evidence whenever that proof is missing.

#include <exception>
#include <optional>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/helper/FanGuardianRelayEvidence.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"

namespace zolvat {

class HardwareHelperTransport;

// How long a check waits for the daemons to answer. Right after a change of the suite its daemons
// may still be starting (systemd answers once a daemon is forked, before it listens), so a check
// then asks again until they answer or a few seconds have passed.
enum class HealthCheckPatience { once, whileTheDaemonsStart };

class HardwareHelperHealthCheck {
public:
    // The manager's fields that record what the last check proved.
    struct Channel {
        Observable<HardwareHelperLifecycleState>& state;
        Observable<std::optional<Date>>& lastCheckedAt;
        Observable<std::optional<Date>>& lastHealthAt;
        Observable<HardwareHelperCapabilities>& capabilities;
        Observable<bool>& isProbing;
        Observable<FanGuardianRelayEvidence>& fanGuardianEvidence;
        Observable<std::optional<HardwareHelperHandshakeEvidence>>& lastHandshake;
        Observable<bool>& secureChannelErrorPresent;
        Observable<bool>& secureSuiteReadOnlyAdmitted;
        Observable<GuardianRecoveryShapeTestState>& guardianRecoveryShapeTestState;
    };
    // What the check ends or refreshes elsewhere in the suite.
    class Host {
    public:
        virtual void interruptQualificationSession(HardwareQualificationSessionInterruption interruption) = 0;
        virtual void discardSensorEvidence() = 0;
        virtual void refreshDiagnostics() = 0;

    protected:
        ~Host() = default;
    };

    // Seconds a patient check goes on asking, and the pause before each new attempt.
    static constexpr double startWindowSeconds = 10;
    static constexpr double retryPauseSeconds = 0.5;

    HardwareHelperHealthCheck(MainLoop& loop, const HardwareHelperTransport& transport, Host& host, Channel channel);

    // Health, capabilities and guardian health in turn; the first failure ends the chain and
    // nothing of it is kept (a patient check first tries the chain again while its window lasts).
    // One at a time.
    void check(HealthCheckPatience patience = HealthCheckPatience::once);
    // Withdraws everything the privileged suite vouched for.
    void revokePrivilegedEvidence();

private:
    void attempt();
    void finish(std::optional<std::exception_ptr> failure);

    MainLoop& loop_;
    const Clock& clock_;
    const HardwareHelperTransport& transport_;
    Host& host_;
    Channel channel_;
    // While set, a failed attempt before this time is tried again.
    std::optional<Date> retryUntil_;
    Timer retryPause_;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
