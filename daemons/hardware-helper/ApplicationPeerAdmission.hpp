#pragma once

// Who may open a session with the hardware helper: the signed application of the helper's own
// bundle, run by root or by the user who installed the suite, with no code put into its process
// from outside (a loader variable, a tracer, code mapped from beyond the system's libraries and
// the bundle). The checks that cost little come first (the peer's uid, its executable's size, the
// signature file beside it, its process), so a stranger's, an unsigned or an injected program is
// refused before its executable is read through.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "daemons/shared/PeerRefusalPenalty.hpp"
#include "platform/CodeIdentityService.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"

namespace zolvat {

class ApplicationPeerAdmission {
public:
    // `requirement` pins the application executable (its file is measured now); `currentExecutable`
    // is the helper's own.
    ApplicationPeerAdmission(const platform::CodeIdentityService& codeIdentity, XPCPeerRequirement requirement,
                             std::filesystem::path currentExecutable, uid_t applicationUser);

    // Throws PrivilegedServicePeerError unless the connected peer is admitted.
    void check(int descriptor) const;
    // What the connected peer claims without anything hashed: to be the application when it passes
    // the cheap checks, and to run its verified code when its executable is, unchanged, the file
    // whose digest the requirement pins. The helper keeps a session for either and slows each
    // apart, so that an altered copy's refusals never slow the application.
    PeerRefusalPenalty::Claim claim(int descriptor) const;

private:
    // The peer's executable when its uid, size and signature file pass, read through /proc
    // without hashing anything.
    std::optional<platform::ExecutableFileVersion> cheaplyCheckedExecutable(const platform::PeerAuditToken& peer) const;

    const platform::CodeIdentityService& codeIdentity_;
    XPCPeerRequirement requirement_;
    std::filesystem::path currentExecutable_;
    uid_t applicationUser_;
    platform::ExecutableFileVersion pinnedFile_;
};

}  // namespace zolvat
