#pragma once

// Each end of the bridge proves who the other process is before trusting a byte from it: the
// peer must run under the same user, and its live code must carry the signing identifier, team
// and code-directory hash of a known executable on disk whose own signature verifies.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "platform/CodeIdentityService.hpp"

namespace zolvat {

struct ZolvatMCPSignedPeerFingerprint {
    std::string signingIdentifier;
    std::string teamIdentifier;
    Bytes codeDirectoryHash;

    // Nothing unless the identifier and team are non-empty, the hash has 20 to 64 bytes and at
    // least one certificate vouches for the signature.
    static std::optional<ZolvatMCPSignedPeerFingerprint> make(const platform::CodeSigningInformation& information);

    bool operator==(const ZolvatMCPSignedPeerFingerprint&) const = default;
};

struct ZolvatMCPSignedPeerFingerprintMatcher {
    // Both carry `identifier` (which is not empty), and the team and hash are equal and not empty.
    static bool matches(const ZolvatMCPSignedPeerFingerprint& expected, const ZolvatMCPSignedPeerFingerprint& live,
                        std::string_view identifier);
};

class ZolvatMCPUnixPeerAuthenticationError : public CaseError<ZolvatMCPUnixPeerAuthenticationError> {
public:
    // In the order the checks can raise them.
    ZOLVAT_ERROR_CASES(
        invalidSocket,
        peerTokenUnavailable,
        wrongUser,
        expectedExecutableInvalid,
        livePeerUnavailable,
        livePeerInvalid,
        fingerprintMismatch)
    static constexpr std::string_view textPrefix = "ZolvatMCPUnixPeerAuthenticationError.";
    using CaseError::CaseError;
};

// Stateless: every call starts from the descriptor and the file on disk.
class ZolvatMCPUnixPeerAuthenticator {
public:
    explicit ZolvatMCPUnixPeerAuthenticator(const platform::CodeIdentityService& codeIdentity)
        : codeIdentity_(codeIdentity) {}

    // Neither reads, writes nor closes the descriptor. Throws ZolvatMCPUnixPeerAuthenticationError.
    void authenticate(int descriptor, const std::filesystem::path& expectedExecutable,
                      std::string_view expectedSigningIdentifier) const;

private:
    const platform::CodeIdentityService& codeIdentity_;
};

}  // namespace zolvat
