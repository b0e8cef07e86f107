#pragma once

// Who may open a session with the hardware helper: the signed application of the helper's own
// bundle, run by root or by the user who installed the suite, with no code put into its process
// from outside (a loader variable, a tracer, code mapped from beyond the system's libraries and
// the bundle). The checks that cost little come first (the peer's uid, its executable's size, the
// signature file beside it, its process), so a stranger's, an unsigned or an injected program is
// refused before its executable is read through.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class ApplicationPeerAdmission {
public:
    // `requirement` pins the application executable (its file is measured now); `currentExecutable`
    // is the helper's own.
    ApplicationPeerAdmission(const platform::CodeIdentityService& codeIdentity, XPCPeerRequirement requirement,
                             std::filesystem::path currentExecutable, uid_t applicationUser);

    // Throws PrivilegedServicePeerError unless the connected peer is admitted.
    void check(int descriptor) const;
    // Whether the connected peer passes the cheap checks: the helper keeps a session for it.
    bool mayBeTheApplication(int descriptor) const;

private:
    // The peer's uid, size and signature file, read through /proc without hashing anything.
    bool passesCheapChecks(const platform::PeerAuditToken& peer) const;

    const platform::CodeIdentityService& codeIdentity_;
    XPCPeerRequirement requirement_;
    std::filesystem::path currentExecutable_;
    uid_t applicationUser_;
    std::uintmax_t applicationSize_;
};

}  // namespace zolvat
