/*
 * Wraps OpenSSL for SHA-256, HMAC-SHA256 and comparison, and takes random bytes from the kernel.
 * Digests are 32 bytes, and a result of another length counts as failure. Failures throw
 * CryptoError, except in sha256OfFile, which returns nullopt.
 */
#include "base/Crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace zolvat::Crypto {

// Takes the oldest queued OpenSSL error for the message, then clears the rest of this thread's
// queue so a later failure does not report a stale one.
void throwOpenSSLFailure(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw CryptoError(std::string(what) + (code != 0 ? std::string(": ") + text : std::string()));
}

namespace {

Bytes digest(const std::uint8_t* data, std::size_t size) {
    Bytes out(32);
    unsigned int length = 0;
    if (EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throwOpenSSLFailure("SHA-256 failed");
    }
    return out;
}
}  // namespace

Bytes sha256(const Bytes& data) { return digest(data.data(), data.size()); }

Bytes sha256(std::string_view data) {
    return digest(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Feeds the pieces in order into one running hash, so "ab" and "c" give the digest of "abc"
// without joining them in memory.
Bytes sha256(std::span<const std::string_view> pieces) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throwOpenSSLFailure("SHA-256 failed");
    for (std::string_view piece : pieces) {
        if (EVP_DigestUpdate(context.get(), piece.data(), piece.size()) != 1) throwOpenSSLFailure("SHA-256 failed");
    }
    Bytes out(32);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1 || length != 32) throwOpenSSLFailure("SHA-256 failed");
    return out;
}

std::optional<Bytes> sha256OfFile(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<std::uint8_t> buffer(65536);
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so hashing starts at byte 0 and leaves the descriptor's
        // position alone; the descriptor must be seekable.
        ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) return std::nullopt;
        offset += count;
    }
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) return std::nullopt;
    return digest;
}

Bytes hmacSHA256(const Bytes& key, const Bytes& data) {
    // HMAC takes the key length as an int, so the cast below needs this bound.
    if (key.size() > INT_MAX) throw CryptoError("HMAC key too long");
    Bytes out(32);
    unsigned int length = 0;
    static const std::uint8_t empty = 0;
    // data() of an empty vector may be null, so a real address is passed with length zero instead.
    if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
             data.empty() ? &empty : data.data(), data.size(), out.data(), &length) == nullptr ||
        length != 32) {
        throwOpenSSLFailure("HMAC-SHA256 failed");
    }
    return out;
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    // Unequal lengths return at once; only the contents are compared in time that does not depend
    // on where they differ.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Straight from the kernel: OpenSSL's generator would first seed itself from the same source,
// which costs a short-lived program such as zolvat-mcp about a millisecond at its start.
void fillRandom(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        ssize_t filled = ::getrandom(out, count, 0);
        if (filled < 0 && errno == EINTR) continue;
        // getrandom may fill less than asked, hence the loop; treating zero as failure keeps it
        // from spinning without progress.
        if (filled <= 0) throw CryptoError("secure random bytes unavailable");
        out += filled;
        count -= static_cast<std::size_t>(filled);
    }
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    fillRandom(out.data(), out.size());
    return out;
}

}  // namespace zolvat::Crypto
