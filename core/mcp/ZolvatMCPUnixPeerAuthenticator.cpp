#include "core/mcp/ZolvatMCPUnixPeerAuthenticator.hpp"

#include <unistd.h>

namespace zolvat {

namespace {
using PeerAuthenticationCase = ZolvatMCPUnixPeerAuthenticationError::Case;
using platform::CodeIdentityError;

[[noreturn]] void failPeerAuthentication(PeerAuthenticationCase kind) { throw ZolvatMCPUnixPeerAuthenticationError(kind); }
}  // namespace

std::optional<ZolvatMCPSignedPeerFingerprint> ZolvatMCPSignedPeerFingerprint::make(
    const platform::CodeSigningInformation& information) {
    std::size_t hashSize = information.codeDirectoryHash.size();
    if (information.identifier.empty() || information.teamIdentifier.empty() || hashSize < 20 || hashSize > 64 ||
        information.certificates.empty()) {
        return std::nullopt;
    }
    return ZolvatMCPSignedPeerFingerprint{information.identifier, information.teamIdentifier,
                                          information.codeDirectoryHash};
}

bool ZolvatMCPSignedPeerFingerprintMatcher::matches(const ZolvatMCPSignedPeerFingerprint& expected,
                                                    const ZolvatMCPSignedPeerFingerprint& live,
                                                    std::string_view identifier) {
    return !identifier.empty() && expected.signingIdentifier == identifier && live.signingIdentifier == identifier &&
           !expected.teamIdentifier.empty() && expected.teamIdentifier == live.teamIdentifier &&
           !expected.codeDirectoryHash.empty() && expected.codeDirectoryHash == live.codeDirectoryHash;
}

void ZolvatMCPUnixPeerAuthenticator::authenticate(int descriptor, const std::filesystem::path& expectedExecutable,
                                                  std::string_view expectedSigningIdentifier) const {
    if (descriptor < 0) failPeerAuthentication(PeerAuthenticationCase::invalidSocket);

    // Held until the live code has been examined, so that the code is tied to the process named.
    std::unique_ptr<platform::SocketPeer> peer;
    try {
        peer = codeIdentity_.socketPeer(descriptor);
    } catch (const CodeIdentityError&) {
        failPeerAuthentication(PeerAuthenticationCase::peerTokenUnavailable);
    }
    // Another user of the machine is refused before any signature work. Neither end of the bridge
    // ever changes its user, so it is asked for once, not on every call.
    static const uid_t ownUser = ::geteuid();
    if (peer->auditToken().userID != ownUser) failPeerAuthentication(PeerAuthenticationCase::wrongUser);

    // The team and hash are never constants: they are those of the build on disk right now.
    std::optional<ZolvatMCPSignedPeerFingerprint> expected;
    try {
        expected = ZolvatMCPSignedPeerFingerprint::make(codeIdentity_.staticCodeSigningInformation(expectedExecutable));
    } catch (const CodeIdentityError&) {
    }
    if (!expected) failPeerAuthentication(PeerAuthenticationCase::expectedExecutableInvalid);

    std::optional<ZolvatMCPSignedPeerFingerprint> live;
    try {
        live = ZolvatMCPSignedPeerFingerprint::make(peer->liveCodeSigningInformation());
    } catch (const CodeIdentityError& error) {
        if (error.kind() == CodeIdentityError::Case::codeUnavailable) failPeerAuthentication(PeerAuthenticationCase::livePeerUnavailable);
    }
    if (!live) failPeerAuthentication(PeerAuthenticationCase::livePeerInvalid);

    if (!ZolvatMCPSignedPeerFingerprintMatcher::matches(*expected, *live, expectedSigningIdentifier)) {
        failPeerAuthentication(PeerAuthenticationCase::fingerprintMismatch);
    }
}

}  // namespace zolvat
