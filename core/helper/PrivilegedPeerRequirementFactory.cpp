/*
 * Builds and tests a requirement that ties a peer to one executable's code-directory hash. The
 * hash is read from the file once and stored with the identifier and path; a live peer is later
 * compared with these stored values and with the current process's team.
 */
#include "core/helper/PrivilegedPeerRequirementFactory.hpp"

namespace zolvat {

bool XPCPeerRequirement::isSatisfiedBy(const platform::CodeSigningInformation& peer,
                                       const platform::CodeSigningInformation& currentProcess) const {
    // The test for an empty team is needed because two programs without a team would otherwise
    // count as having the same one.
    return !peer.teamIdentifier.empty() && peer.teamIdentifier == currentProcess.teamIdentifier &&
           peer.identifier == signingIdentifier && peer.codeDirectoryHash == codeDirectoryHash;
}

std::optional<Bytes> PrivilegedPeerRequirementFactory::verifiedCodeDirectoryHash(
    const platform::CodeIdentityService& codeIdentity, const std::filesystem::path& executable,
    std::string_view teamIdentifier) {
    platform::CodeSigningInformation information;
    try {
        information = codeIdentity.staticCodeSigningInformation(executable);
    } catch (const platform::CodeIdentityError&) {
        return std::nullopt;
    }
    // Code signed without a certificate vouches for nothing.
    if (information.certificates.empty() || information.teamIdentifier.empty()) return std::nullopt;
    // An empty argument leaves the team open, as exactEmbeddedPeer does; isSatisfiedBy then
    // compares the peer's team with the running process's.
    if (!teamIdentifier.empty() && information.teamIdentifier != teamIdentifier) return std::nullopt;
    std::size_t size = information.codeDirectoryHash.size();
    // Both bounds are inclusive: 20 and 64 bytes pass, 19 and 65 do not.
    if (size < 20 || size > 64) return std::nullopt;
    return information.codeDirectoryHash;
}

XPCPeerRequirement PrivilegedPeerRequirementFactory::exactEmbeddedPeer(const platform::CodeIdentityService& codeIdentity,
                                                                       const std::filesystem::path& executable,
                                                                       std::string_view signingIdentifier) {
    auto hash = verifiedCodeDirectoryHash(codeIdentity, executable);
    if (!hash) throw PrivilegedPeerRequirementError(PrivilegedPeerRequirementError::Case::unavailableVerifiedCodeDirectoryHash);
    // The identifier is stored as given and first compared when a peer is tested.
    return XPCPeerRequirement{std::string(signingIdentifier), *hash, executable};
}

}  // namespace zolvat
