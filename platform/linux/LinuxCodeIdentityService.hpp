#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "base/Clock.hpp"
#include "base/P256.hpp"
#include "platform/CodeIdentityService.hpp"
#include "platform/CodeSignatureVerdictCache.hpp"

namespace zolvat::platform {

class ExecutableDigestInAdvance;

// Code identity on Linux. Code is signed by the build (CodeSignature files beside the
// executables) and trusted only when signed by the one key this service is given, normally the
// build's key compiled into the program. A socket peer is named by SO_PEERCRED and its start time
// in /proc; its code is the file that /proc/<pid>/exe opens, verified against the signature beside
// the path that the process was started from. A file version that verified is not hashed again
// while it stays unchanged (CodeSignatureVerdictCache), and its signature file is not read again
// while that stays unchanged too. A digest taken in advance (ExecutableDigestInAdvance) stands in
// for hashing the file version it was taken of.
class LinuxCodeIdentityService final : public CodeIdentityService {
public:
    // `clock` tells when a file's change time is old enough for its verdict to be kept.
    explicit LinuxCodeIdentityService(P256SigningPublicKey trustedKey, const Clock& clock = SystemClock::shared(),
                                      std::shared_ptr<const ExecutableDigestInAdvance> digestInAdvance = nullptr);

    PeerAuditToken peerAuditToken(int socket) const override;
    CodeSigningInformation staticCodeSigningInformation(const std::filesystem::path& executable) const override;
    CodeSigningInformation liveCodeSigningInformation(const PeerAuditToken& token) const override;
    // The file /proc/self/exe opens, verified against the signature beside the path this process
    // was started from.
    CodeSigningInformation ownCodeSigningInformation() const override;
    // Keeps the kernel's reference to the peer process (SO_PEERPIDFD, where the kernel has it): while
    // that process lives its pid names no other, so its live code is tied to it without reading
    // its start time again.
    std::unique_ptr<SocketPeer> socketPeer(int socket) const override;
    // Every folder from the root down to the socket's is a real folder owned by root; the
    // socket's own folder and every other one nobody else can write (a sticky folder above it
    // aside, where nobody can move root's entries); the socket file is root's own socket; the
    // executable is a regular file of root's that nobody else can write.
    CodeSigningInformation rootServiceCodeSigningInformation(const PeerAuditToken& token,
                                                             const RootServicePlacement& placement) const override;
    PeerProcessFinding peerProcessFinding(const PeerAuditToken& token,
                                          const std::vector<std::filesystem::path>& ownCodeFolders) const override;

private:
    // `pidFD` (-1: none) shows that the token's process is still the one at its pid; without it the
    // start time does.
    CodeSigningInformation liveInformation(const PeerAuditToken& token, int pidFD) const;
    // The kept verdict of the regular file `status` describes, while its signature file stays as
    // it was when the verdict was kept.
    std::optional<CodeSigningInformation> keptVerdict(const struct stat& status,
                                                      const std::filesystem::path& executable) const;
    CodeSigningInformation verifiedInformation(int executableFD, const std::filesystem::path& executable) const;

    P256SigningPublicKey trustedKey_;
    mutable CodeSignatureVerdictCache verdicts_;
    std::shared_ptr<const ExecutableDigestInAdvance> digestInAdvance_;
};

}  // namespace zolvat::platform
