#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Error.hpp"

namespace zolvat {

// A failure of the cryptographic library; never ignored.
class CryptoError : public Error {
public:
    using Error::Error;
};

namespace Crypto {

Bytes sha256(const Bytes& data);
Bytes sha256(std::string_view data);
// The SHA-256 of `pieces` one after another, without joining them first.
Bytes sha256(std::span<const std::string_view> pieces);
Bytes hmacSHA256(const Bytes& key, const Bytes& data);
// The SHA-256 of a file's whole content, read from offset 0 in blocks of 65,536 bytes;
// nullopt when a read fails.
std::optional<Bytes> sha256OfFile(int fd);
// Constant-time comparison of two byte strings (false when the sizes differ).
bool constantTimeEqual(const Bytes& a, const Bytes& b);

// Fills from the system's secure random source; throws CryptoError on failure.
void fillRandom(std::uint8_t* out, std::size_t count);
Bytes randomBytes(std::size_t count);

// Throws CryptoError naming `what` and the OpenSSL error behind it, and empties OpenSSL's error
// queue so that the next failure reports its own cause.
[[noreturn]] void throwOpenSSLFailure(const char* what);
}  // namespace Crypto
}  // namespace zolvat
