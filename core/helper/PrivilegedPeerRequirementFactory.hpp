#pragma once

// The peer requirement that pins a session's other end to the executable embedded in the same
// bundle: the running process's team, a signing identifier and the code-directory hash of the file
// as it was on disk when the requirement was built.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

class PrivilegedPeerRequirementError : public CaseError<PrivilegedPeerRequirementError> {
public:
    ZOLVAT_ERROR_CASES(unavailableVerifiedCodeDirectoryHash)
    using CaseError::CaseError;
};

struct XPCPeerRequirement {
    std::string signingIdentifier;
    Bytes codeDirectoryHash;
    // The file the requirement was pinned to: where a root service's code is found when its
    // process cannot be examined.
    std::filesystem::path executable;

    // The live peer carries the running process's (non-empty) team, the identifier and the hash.
    bool isSatisfiedBy(const platform::CodeSigningInformation& peer,
                       const platform::CodeSigningInformation& currentProcess) const;
    bool operator==(const XPCPeerRequirement&) const = default;
};

namespace PrivilegedPeerRequirementFactory {

// The hash of a validly signed executable that has a certificate, a team (exactly `teamIdentifier`
// when one is given) and a hash of 20 to 64 bytes; nothing otherwise.
std::optional<Bytes> verifiedCodeDirectoryHash(const platform::CodeIdentityService& codeIdentity,
                                               const std::filesystem::path& executable,
                                               std::string_view teamIdentifier = {});

// Throws PrivilegedPeerRequirementError when the executable's hash cannot be read.
XPCPeerRequirement exactEmbeddedPeer(const platform::CodeIdentityService& codeIdentity,
                                     const std::filesystem::path& executable, std::string_view signingIdentifier);

}  // namespace PrivilegedPeerRequirementFactory

}  // namespace zolvat
