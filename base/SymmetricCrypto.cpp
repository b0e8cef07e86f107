/*
 * Derives keys with HKDF and seals or opens messages with ChaCha20-Poly1305 through OpenSSL's EVP
 * interface. Sealing and opening check sizes first, share one routine that prepares a cipher
 * context with key, nonce and authenticated data, then process the text and finish with the tag. A
 * wrong size of key or nonce, a sealed input that is too short and a tag mismatch surface as
 * SymmetricCryptoError; other OpenSSL failures go through Crypto::throwOpenSSLFailure.
 */
#include "base/SymmetricCrypto.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <memory>
#include <string>

namespace zolvat {

namespace {

std::string describe(SymmetricCryptoError::Case kind) {
    switch (kind) {
        case SymmetricCryptoError::Case::incorrectKeySize: return "incorrect key size";
        case SymmetricCryptoError::Case::incorrectParameterSize: return "incorrect parameter size";
        case SymmetricCryptoError::Case::authenticationFailure: return "authentication failure";
    }
    return "symmetric cryptography failure";
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

constexpr std::size_t kKeyByteCount = 32;

// OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter key has to be
// refused before startCipher.
void requireKey(const SymmetricKey& key) {
    if (key.data().size() != kKeyByteCount) {
        throw SymmetricCryptoError(SymmetricCryptoError::Case::incorrectKeySize);
    }
}

// Sets up in a fixed order: the cipher, then the nonce length, then key and nonce, because the
// length applies to a chosen cipher and must be known when the nonce is read. Authenticated data
// goes in last through an update with a null output, which feeds the tag without producing text.
// EVP lengths are int, hence the INT_MAX bound.
CipherContext startCipher(const SymmetricKey& key, const Bytes& nonce, const Bytes& authenticatedData, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context || authenticatedData.size() > INT_MAX ||
        EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data().data(), nonce.data(), encrypt ? 1 : 0) != 1 ||
        (!authenticatedData.empty() &&
         EVP_CipherUpdate(context.get(), nullptr, &length, authenticatedData.data(),
                          static_cast<int>(authenticatedData.size())) != 1)) {
        Crypto::throwOpenSSLFailure("ChaCha20-Poly1305 unavailable");
    }
    return context;
}

}  // namespace

SymmetricCryptoError::SymmetricCryptoError(Case kind) : CryptoError(describe(kind)), kind_(kind) {}

SymmetricKey SymmetricKey::random(std::size_t byteCount) { return SymmetricKey(Crypto::randomBytes(byteCount)); }

SymmetricKey Crypto::hkdfSHA256(const Bytes& inputKeyMaterial, const Bytes& salt, const Bytes& info,
                                std::size_t outputByteCount) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                      EVP_KDF_CTX_free);
    if (!context) Crypto::throwOpenSSLFailure("HKDF unavailable");
    char digest[] = "SHA256";
    // An empty vector may return a null data pointer, so empty input points at this byte with
    // length 0.
    static std::uint8_t empty = 0;
    auto octets = [](const char* name, const Bytes& bytes) {
        return OSSL_PARAM_construct_octet_string(name, bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data()),
                                                 bytes.size());
    };
    // Room for digest, key, salt, info and the end marker. The entries point at the caller's
    // buffers and at digest without copying, so these must live until EVP_KDF_derive returns.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial);
    if (!salt.empty()) params[count++] = octets(OSSL_KDF_PARAM_SALT, salt);
    params[count++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[count] = OSSL_PARAM_construct_end();
    // The size of out is the length requested; HKDF with SHA-256 can give at most 255 * 32 = 8160
    // bytes, and a longer request ends in the exception below.
    Bytes out(outputByteCount);
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) Crypto::throwOpenSSLFailure("HKDF failed");
    return SymmetricKey(std::move(out));
}

Bytes ChaChaPoly::seal(const Bytes& plaintext, const SymmetricKey& key, const Bytes& authenticatedData) {
    return seal(plaintext, key, Crypto::randomBytes(nonceByteCount), authenticatedData);
}

// The caller must never use a nonce twice under the same key, since that repeats the keystream and
// reveals how the plaintexts relate.
Bytes ChaChaPoly::seal(const Bytes& plaintext, const SymmetricKey& key, const Bytes& nonce, const Bytes& authenticatedData) {
    requireKey(key);
    if (nonce.size() != nonceByteCount) throw SymmetricCryptoError(SymmetricCryptoError::Case::incorrectParameterSize);
    if (plaintext.size() > INT_MAX - tagByteCount) Crypto::throwOpenSSLFailure("ChaCha20-Poly1305 plaintext too long");
    CipherContext context = startCipher(key, nonce, authenticatedData, true);
    Bytes out(nonce);
    // For 100 bytes of plaintext this is 12 + 100 + 16 = 128: ciphertext from offset 12, tag from
    // offset 112.
    out.resize(nonceByteCount + plaintext.size() + tagByteCount);
    int length = 0;
    // The tag is complete only after the final call, so it is fetched last.
    if ((!plaintext.empty() && EVP_CipherUpdate(context.get(), out.data() + nonceByteCount, &length, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) ||
        EVP_CipherFinal_ex(context.get(), out.data() + nonceByteCount + plaintext.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagByteCount),
                            out.data() + nonceByteCount + plaintext.size()) != 1) {
        Crypto::throwOpenSSLFailure("ChaCha20-Poly1305 sealing failed");
    }
    return out;
}

Bytes ChaChaPoly::open(const Bytes& combined, const SymmetricKey& key, const Bytes& authenticatedData) {
    requireKey(key);
    if (combined.size() < nonceByteCount + tagByteCount) {
        throw SymmetricCryptoError(SymmetricCryptoError::Case::incorrectParameterSize);
    }
    if (combined.size() > INT_MAX) Crypto::throwOpenSSLFailure("ChaCha20-Poly1305 input too long");
    Bytes nonce(combined.begin(), combined.begin() + nonceByteCount);
    // Cannot wrap below zero thanks to the size check above; exactly 28 bytes gives 0, an empty
    // message.
    std::size_t cipherSize = combined.size() - nonceByteCount - tagByteCount;
    CipherContext context = startCipher(key, nonce, authenticatedData, false);
    Bytes plaintext(cipherSize);
    Bytes tag(combined.end() - tagByteCount, combined.end());
    int length = 0;
    if ((cipherSize > 0 && EVP_CipherUpdate(context.get(), plaintext.data(), &length, combined.data() + nonceByteCount,
                                            static_cast<int>(cipherSize)) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagByteCount), tag.data()) != 1) {
        Crypto::throwOpenSSLFailure("ChaCha20-Poly1305 opening failed");
    }
    std::uint8_t finalBlock[16];
    // The final call compares the tag. Until it succeeds the decrypted bytes are unverified, so on
    // a mismatch they are wiped and not returned. The error queue is cleared so that a later
    // failure does not report this one's entries.
    if (EVP_CipherFinal_ex(context.get(), finalBlock, &length) != 1) {
        ERR_clear_error();
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw SymmetricCryptoError(SymmetricCryptoError::Case::authenticationFailure);
    }
    return plaintext;
}

}  // namespace zolvat
