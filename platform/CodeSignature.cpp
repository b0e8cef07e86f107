/*
 * Builds, checks and serialises a detached code signature. Signing and checking both call
 * signedContent(), which rebuilds the covered bytes from the fields, so the two sides agree only
 * while that function yields identical bytes for equal values. The file form goes through one
 * field table, which the Coding specialisation at the end hands to the JSON coder.
 */
#include "platform/CodeSignature.hpp"

#include "base/Crypto.hpp"
#include "base/RecordCoding.hpp"

namespace zolvat::platform {

namespace {
// A new member must be listed here to reach the file, and added to signedContent() as well to be
// covered by the signature.
const auto kFields = recordFields<CodeSignature>(
    field("version", &CodeSignature::version), field("identifier", &CodeSignature::identifier),
    field("teamIdentifier", &CodeSignature::teamIdentifier),
    field("codeDirectoryHash", &CodeSignature::codeDirectoryHash),
    field("entitlements", &CodeSignature::entitlements), field("signingKey", &CodeSignature::signingKey),
    field("signature", &CodeSignature::signature))
                         .refusingUnknownKeys();

// Leads the signed bytes, so that a signature the same key made over other content does not pass
// for a code signature. Changing it invalidates existing signatures.
constexpr std::string_view kDomainTag = "com.mervadon.zolvat.code-signature.v1\n";

// Sorted keys and no optional whitespace make the text depend on the values alone, which
// signedContent() relies on.
const JSONWriteOptions kCompactSorted{.sortedKeys = true, .prettyPrinted = false, .escapeSlashes = false};

}  // namespace

std::optional<Bytes> CodeSignature::hashOfExecutable(int executableFD) { return Crypto::sha256OfFile(executableFD); }

std::filesystem::path CodeSignature::pathFor(const std::filesystem::path& executable) {
    std::filesystem::path path = executable;
    path += ".sig";
    return path;
}

CodeSignature CodeSignature::make(std::string identifier, std::string teamIdentifier, Bytes codeDirectoryHash,
                                  const P256SigningPrivateKey& key, std::optional<JSONValue> entitlements) {
    CodeSignature result;
    result.identifier = std::move(identifier);
    result.teamIdentifier = std::move(teamIdentifier);
    result.codeDirectoryHash = std::move(codeDirectoryHash);
    result.entitlements = std::move(entitlements);
    result.signingKey = key.publicKey().derRepresentation();
    // Comes last because signedContent() reads the fields set above; the key and the signature are
    // not part of it.
    result.signature = key.signature(result.signedContent());
    return result;
}

Bytes CodeSignature::signedContent() const {
    JSONObject fields{{"version", version},
                      {"identifier", identifier},
                      {"teamIdentifier", teamIdentifier},
                      {"codeDirectoryHash", base64Encoded(codeDirectoryHash)}};
    // Code signed without entitlements keeps the signed form it always had.
    if (entitlements) fields.set("entitlements", *entitlements);
    std::string content(kDomainTag);
    content += writeJSON(JSONValue(std::move(fields)), kCompactSorted);
    return bytesFromString(content);
}

bool CodeSignature::isSignedBy(const P256SigningPublicKey& trustedKey) const {
    // The key named in the signature is only compared; the check below runs with the caller's key.
    if (version != currentVersion || signingKey != trustedKey.derRepresentation()) return false;
    return trustedKey.isValidSignature(signature, signedContent());
}

std::string CodeSignature::encoded() const { return encodeJSON(*this, {}, kCompactSorted); }

CodeSignature CodeSignature::decode(std::string_view text) {
    // Three levels are the signature object, the entitlements object and a list inside it, as in
    // {"entitlements":{"name":["a"]}}.
    return decodeJSON<CodeSignature>(text, {}, JSONReadOptions{.refuseDuplicateKeys = true, .maximumDepth = 3});
}

}  // namespace zolvat::platform

namespace zolvat {
void Coding<platform::CodeSignature>::encode(Encoder& encoder, const platform::CodeSignature& value) {
    platform::kFields.encode(encoder, value);
}
platform::CodeSignature Coding<platform::CodeSignature>::decode(const Decoder& decoder) {
    return platform::kFields.decode(decoder);
}
}  // namespace zolvat
