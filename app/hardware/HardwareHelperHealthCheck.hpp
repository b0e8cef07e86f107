#pragma once

// The health check: the proof that the secure channel works before anything the helper reports is
// trusted, and the withdrawal of privileged evidence whenever that proof is missing.

#include <exception>
#include <optional>

#include "app/hardware/HardwareHelperLifecycleState.hpp"
#include "app/hardware/OwnerLifetime.hpp"
#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "core/helper/FanGuardianRelayEvidence.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"

namespace zolvat {

class HardwareHelperTransport;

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

    HardwareHelperHealthCheck(const Clock& clock, const HardwareHelperTransport& transport, Host& host,
                              Channel channel);

    // Health, capabilities and guardian health in turn; the first failure ends the chain and
    // nothing of it is kept. One at a time.
    void check();
    // Withdraws everything the privileged suite vouched for.
    void revokePrivilegedEvidence();

private:
    void finish(std::optional<std::exception_ptr> failure);

    const Clock& clock_;
    const HardwareHelperTransport& transport_;
    Host& host_;
    Channel channel_;
    OwnerLifetime lifetime_;
};

}  // namespace zolvat
