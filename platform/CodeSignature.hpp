#pragma once

// The detached signature that the build writes beside each bundled executable: who the code is
// (signing identifier, team identifier), the SHA-256 of the executable as its code-directory hash,
// what the code is entitled to, and the key that vouches for it.

#include <filesystem>
#include <optional>
#include <string>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/JSONValue.hpp"
#include "base/P256.hpp"

namespace zolvat::platform {

struct CodeSignature {
    static constexpr int currentVersion = 1;
    // Signature files are small; anything larger is not one of ours.
    static constexpr std::size_t maximumFileSize = 16384;

    int version = currentVersion;
    std::string identifier;
    std::string teamIdentifier;
    Bytes codeDirectoryHash;
    // The entitlements signed with the code: an object of entitlement names and their values;
    // absent for code signed without any.
    std::optional<JSONValue> entitlements;
    Bytes signingKey;  // DER public key of the signer
    Bytes signature;   // DER ECDSA over signedContent()

    bool operator==(const CodeSignature&) const = default;

    // "<executable>.sig" in the executable's folder.
    static std::filesystem::path pathFor(const std::filesystem::path& executable);

    // The code-directory hash of an executable: SHA-256 of every byte the descriptor reads from
    // its start; nullopt when reading fails.
    static std::optional<Bytes> hashOfExecutable(int executableFD);

    static CodeSignature make(std::string identifier, std::string teamIdentifier, Bytes codeDirectoryHash,
                              const P256SigningPrivateKey& key, std::optional<JSONValue> entitlements = std::nullopt);

    // The bytes that `signature` covers: a domain tag and the canonical JSON of the signed fields
    // (the entitlements among them when present).
    Bytes signedContent() const;
    // Signed by exactly `trustedKey`, with a signature that verifies over signedContent().
    bool isSignedBy(const P256SigningPublicKey& trustedKey) const;

    // The file form: compact JSON with sorted keys; decoding refuses unknown keys, and values
    // nested deeper than an entitlement's list.
    std::string encoded() const;
    // Throws DecodingError.
    static CodeSignature decode(std::string_view text);
};

}  // namespace zolvat::platform

namespace zolvat {
ZOLVAT_DECLARE_CODING(platform::CodeSignature)
}
