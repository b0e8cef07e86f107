#pragma once

// The application cannot reach the fan guardian, so the hardware helper relays its two read-only
// queries: one request over a new session per call, a short bounded wait, and always evidence
// back, verified with the guardian's payload or unavailable. No guardian failure becomes an error.

#include <functional>
#include <memory>

#include "base/Clock.hpp"
#include "core/helper/FanGuardianRelayEvidence.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"

namespace zolvat {

class FanGuardianRelay {
public:
    struct Environment {
        // The guardian's requirement, built afresh per call; throws when the guardian cannot be named.
        std::function<XPCPeerRequirement()> guardianRequirement;
        std::shared_ptr<PrivilegedServiceConnector> connector;
        const Clock* clock = nullptr;
    };

    static constexpr double healthReplyTimeout = 0.75;
    static constexpr double recoveryShapeReplyTimeout = 2.0;
    static constexpr const char* healthCancelReason = "Zolvat guardian health complete";
    static constexpr const char* recoveryShapeCancelReason = "Zolvat guardian recovery shape complete";
    static constexpr const char* guardianSigningIdentifier = "com.mervadon.zolvat.fan-guardian";

    // The guardian beside the running helper in the bundle's Resources, its sessions over the
    // sockets in `socketFolder`, the system clock.
    static Environment hostEnvironment(const platform::CodeIdentityService& codeIdentity,
                                       std::filesystem::path socketFolder);

    explicit FanGuardianRelay(Environment environment);

    // Block at most for the reply wait plus the time to open the session; never throw.
    FanGuardianRelayEvidence relayGuardianHealth(Date now) const;
    FanGuardianRecoveryShapeRelayEvidence relayGuardianRecoveryShape(Date now) const;

private:
    struct Reply;
    Reply exchange(const FanGuardianRequest& request, Date now, double wait, const char* cancelReason) const;

    Environment environment_;
};

}  // namespace zolvat
