#pragma once

// What a privileged service's peer must be: the code signed as one identifier with the team and
// code-directory hash of a given executable as it lies on disk at the time the requirement is
// made. A later rebuild or swap of the file makes a new requirement fail, never a stale one pass.

#include <filesystem>
#include <string_view>

#include "base/Error.hpp"
#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class PrivilegedPeerRequirementError : public Error {
public:
    enum class Case { unavailableVerifiedCodeDirectoryHash, peerMismatch };

    explicit PrivilegedPeerRequirementError(Case kind);
    Case kind() const { return kind_; }

private:
    Case kind_;
};

struct PrivilegedPeerRequirement {
    ZolvatMCPSignedPeerFingerprint fingerprint;

    // Throws PrivilegedPeerRequirementError::peerMismatch unless the process at the other end of
    // the connected socket runs code signed exactly as required.
    void check(const platform::CodeIdentityService& codeIdentity, int descriptor) const;

    bool operator==(const PrivilegedPeerRequirement&) const = default;
};

namespace PrivilegedPeerRequirementFactory {
// Throws PrivilegedPeerRequirementError::unavailableVerifiedCodeDirectoryHash when the file is
// missing, does not verify or is signed as another identifier.
PrivilegedPeerRequirement peerRequirement(const platform::CodeIdentityService& codeIdentity,
                                          const std::filesystem::path& executable, std::string_view signingIdentifier);
}  // namespace PrivilegedPeerRequirementFactory

}  // namespace zolvat
