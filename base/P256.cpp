/*
 * Reads, writes and uses P-256 keys through OpenSSL, for ECDSA over SHA-256 and for ECDH. The
 * helpers in the unnamed namespace turn bytes into an EVP_PKEY, or null when the bytes are
 * refused, and turn keys back into bytes; the class methods build on them and raise the errors.
 * Private keys and key-agreement public keys are stored as bytes and parsed again for each
 * operation, while a signing public key also keeps its parsed form for verification. The factories
 * parse the caller's bytes before they build an object, so later methods can expect the stored
 * form to parse.
 */
#include "base/P256.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>

namespace zolvat {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct InfoDeleter {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter>;

// The key type comes first because the group name is read as that of an EC key. OpenSSL reports
// this curve as prime256v1, so a key generated under the name "P-256" passes too.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char group[64] = {0};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
    return std::strcmp(group, "prime256v1") == 0;
}

// Null means the bytes were refused; the caller chooses the error. The size limit protects the
// cast to long, the length type that d2i functions take.
Key publicKeyFromDER(const Bytes& der) {
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    const unsigned char* cursor = der.data();
    Key key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_PUBKEY moves the cursor past what it read and does not object to bytes that follow. A
    // 91-byte key with one more byte behind it leaves the cursor at 91 of 92 and is refused here.
    if (!key || cursor != der.data() + der.size() || !isP256(key.get())) {
        // OpenSSL's error queue belongs to the thread and outlives the call, so these entries are
        // dropped before they can be taken for a later failure.
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

Key privateKeyFromDER(const Bytes& der) {
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    const unsigned char* cursor = der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoDeleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    Key key(EVP_PKCS82PKEY(info.get()));
    if (!key || !isP256(key.get())) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

constexpr std::size_t kX963Size = 65;

// Only the uncompressed form is an X9.63 key here; the point must lie on the curve.
Key publicKeyFromX963(const Bytes& x963) {
    // 65 is the 0x04 marker plus 32 bytes each for X and Y. The size test runs first, so an empty
    // input never reaches x963[0].
    if (x963.size() != kX963Size || x963[0] != 0x04) return nullptr;
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // A writable array, because the OSSL_PARAM constructor takes a non-const pointer; length 0
    // makes it measure the string. The parameters only point at this array and at x963, so both
    // must outlive EVP_PKEY_fromdata.
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(x963.data()), x963.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    Key key(raw);
    // The imported point is checked before a caller can use it: ECDH with a point off the curve
    // could reveal parts of the private key.
    KeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

Bytes x963Of(EVP_PKEY* key) {
    Bytes out(kX963Size);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1 ||
        length != kX963Size || out[0] != 0x04) {
        Crypto::throwOpenSSLFailure("P-256 public key cannot be written in X9.63 form");
    }
    return out;
}

Bytes privateDER(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoDeleter> info(EVP_PKEY2PKCS8(key));
    if (!info) Crypto::throwOpenSSLFailure("P-256 private key cannot be encoded");
    unsigned char* out = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (length <= 0) Crypto::throwOpenSSLFailure("P-256 private key cannot be encoded");
    Bytes der(out, out + length);
    // Wiped before it is freed, because it holds the encoded private key.
    OPENSSL_clear_free(out, static_cast<std::size_t>(length));
    return der;
}

// A key pair may be passed too: only its public half is written, which
// P256SigningPrivateKey::publicKey relies on.
Bytes publicDER(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    int length = i2d_PUBKEY(key, &out);
    if (length <= 0) Crypto::throwOpenSSLFailure("P-256 public key cannot be encoded");
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

}  // namespace

P256ECDSASignature P256ECDSASignature::fromDERRepresentation(const Bytes& der) {
    if (der.empty() || der.size() > LONG_MAX) throw CryptoError("not a DER ECDSA signature");
    const unsigned char* cursor = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    // Only the structure is tested and the parsed value is dropped; whether the signature matches
    // a key and data is left to isValidSignature.
    bool whole = signature != nullptr && cursor == der.data() + der.size();
    if (signature != nullptr) ECDSA_SIG_free(signature);
    ERR_clear_error();
    if (!whole) throw CryptoError("not a DER ECDSA signature");
    return P256ECDSASignature(der);
}

P256SigningPublicKey P256SigningPublicKey::fromX963Representation(const Bytes& x963) {
    Key key = publicKeyFromX963(x963);
    if (!key) throw CryptoError("not a P-256 public key in X9.63 form");
    Bytes der = publicDER(key.get());
    // The shared_ptr needs the deleter named, since an EVP_PKEY must be freed by OpenSSL and not
    // by delete.
    return P256SigningPublicKey(std::move(der), std::shared_ptr<EVP_PKEY>(key.release(), KeyDeleter()));
}

Bytes P256SigningPublicKey::x963Representation() const { return x963Of(key_.get()); }

P256SigningPublicKey P256SigningPublicKey::fromDERRepresentation(const Bytes& der) {
    Key key = publicKeyFromDER(der);
    if (!key) throw CryptoError("not a P-256 public key");
    return P256SigningPublicKey(der, std::shared_ptr<EVP_PKEY>(key.release(), KeyDeleter()));
}

bool P256SigningPublicKey::isValidSignature(const Bytes& signature, const Bytes& data) const {
    Context context(EVP_MD_CTX_new());
    if (!context || signature.empty()) return false;
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value for
    // other failures, so only a comparison with 1 may count as valid.
    bool valid = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
                 EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    ERR_clear_error();
    return valid;
}

P256SigningPrivateKey P256SigningPrivateKey::generate() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) Crypto::throwOpenSSLFailure("P-256 key generation failed");
    return P256SigningPrivateKey(privateDER(key.get()));
}

P256SigningPrivateKey P256SigningPrivateKey::fromDERRepresentation(const Bytes& der) {
    // The parsed key serves only as a test and is freed at once; the object keeps the DER bytes.
    if (!privateKeyFromDER(der)) throw CryptoError("not a P-256 private key");
    return P256SigningPrivateKey(der);
}

P256SigningPublicKey P256SigningPrivateKey::publicKey() const {
    Key key = privateKeyFromDER(der_);
    if (!key) Crypto::throwOpenSSLFailure("P-256 private key unreadable");
    return P256SigningPublicKey::fromDERRepresentation(publicDER(key.get()));
}

Bytes P256SigningPrivateKey::signature(const Bytes& data) const {
    Key key = privateKeyFromDER(der_);
    Context context(EVP_MD_CTX_new());
    if (!key || !context) Crypto::throwOpenSSLFailure("P-256 signing unavailable");
    std::size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) {
        Crypto::throwOpenSSLFailure("P-256 signing failed");
    }
    Bytes out(length);
    if (EVP_DigestSign(context.get(), out.data(), &length, data.data(), data.size()) != 1) Crypto::throwOpenSSLFailure("P-256 signing failed");
    // The first EVP_DigestSign call reports the largest possible size, but DER integers vary in
    // length. If 72 bytes were reserved and 70 written, length is now 70 and the two spare bytes
    // are cut.
    out.resize(length);
    return out;
}

P256KeyAgreementPublicKey P256KeyAgreementPublicKey::fromX963Representation(const Bytes& x963) {
    if (!publicKeyFromX963(x963)) throw CryptoError("not a P-256 public key in X9.63 form");
    return P256KeyAgreementPublicKey(x963);
}

P256KeyAgreementPrivateKey P256KeyAgreementPrivateKey::generate() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) Crypto::throwOpenSSLFailure("P-256 key generation failed");
    return P256KeyAgreementPrivateKey(privateDER(key.get()));
}

P256KeyAgreementPrivateKey P256KeyAgreementPrivateKey::fromDERRepresentation(const Bytes& der) {
    if (!privateKeyFromDER(der)) throw CryptoError("not a P-256 private key");
    return P256KeyAgreementPrivateKey(der);
}

P256KeyAgreementPublicKey P256KeyAgreementPrivateKey::publicKey() const {
    Key key = privateKeyFromDER(der_);
    if (!key) Crypto::throwOpenSSLFailure("P-256 private key unreadable");
    return P256KeyAgreementPublicKey(x963Of(key.get()));
}

Bytes P256KeyAgreementPrivateKey::sharedSecretFromKeyAgreement(const P256KeyAgreementPublicKey& peer) const {
    Key key = privateKeyFromDER(der_);
    Key peerKey = publicKeyFromX963(peer.x963Representation());
    if (!key || !peerKey) Crypto::throwOpenSSLFailure("P-256 key agreement unavailable");
    KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    std::size_t length = 0;
    // The order is fixed: derive_init, then the peer, then a call with a null buffer that only
    // reports the secret's size.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
        Crypto::throwOpenSSLFailure("P-256 key agreement failed");
    }
    Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) Crypto::throwOpenSSLFailure("P-256 key agreement failed");
    secret.resize(length);
    return secret;
}

}  // namespace zolvat
