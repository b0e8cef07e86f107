/*
 * Ties a socket's peer to the signing fingerprint of an executable on disk. The factory takes the
 * fingerprint from the file and holds it to the wanted identifier; check later takes one from the
 * live process and compares the two. A code identity failure on either side becomes that step's
 * own error, so a caller learns which step failed but not why.
 */
#include "core/helper/PrivilegedPeerRequirement.hpp"

#include <optional>

namespace zolvat {

namespace {
using Case = PrivilegedPeerRequirementError::Case;

const char* text(Case kind) {
    switch (kind) {
        case Case::unavailableVerifiedCodeDirectoryHash: return "unavailableVerifiedCodeDirectoryHash";
        case Case::peerMismatch: return "peerMismatch";
    }
    return "unknown";
}
}  // namespace

PrivilegedPeerRequirementError::PrivilegedPeerRequirementError(Case kind)
    : Error(std::string("PrivilegedPeerRequirementError.") + text(kind)), kind_(kind) {}

void PrivilegedPeerRequirement::check(const platform::CodeIdentityService& codeIdentity, int descriptor) const {
    // Stays empty when the peer or its code cannot be identified, which the test below treats as a
    // mismatch. Exceptions of other kinds pass through.
    std::optional<ZolvatMCPSignedPeerFingerprint> live;
    try {
        live = ZolvatMCPSignedPeerFingerprint::make(
            codeIdentity.liveCodeSigningInformation(codeIdentity.peerAuditToken(descriptor)));
    } catch (const platform::CodeIdentityError&) {
    }
    if (!live || !ZolvatMCPSignedPeerFingerprintMatcher::matches(fingerprint, *live, fingerprint.signingIdentifier)) {
        throw PrivilegedPeerRequirementError(Case::peerMismatch);
    }
}

PrivilegedPeerRequirement PrivilegedPeerRequirementFactory::peerRequirement(
    const platform::CodeIdentityService& codeIdentity, const std::filesystem::path& executable,
    std::string_view signingIdentifier) {
    std::optional<ZolvatMCPSignedPeerFingerprint> fingerprint;
    try {
        fingerprint = ZolvatMCPSignedPeerFingerprint::make(codeIdentity.staticCodeSigningInformation(executable));
    } catch (const platform::CodeIdentityError&) {
    }
    // An empty identifier is refused by itself, because it would otherwise equal the empty
    // identifier of a fingerprint that has none.
    if (!fingerprint || signingIdentifier.empty() || fingerprint->signingIdentifier != signingIdentifier) {
        throw PrivilegedPeerRequirementError(Case::unavailableVerifiedCodeDirectoryHash);
    }
    return PrivilegedPeerRequirement{std::move(*fingerprint)};
}

}  // namespace zolvat
