#pragma once

// Everything that crosses the companion link is one wire message, and every wire message is one
// frame: a 4-byte big-endian body length, then exactly that many bytes of canonical JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"
#include "companion/ZolvatCompanionEncryptedPacket.hpp"
#include "companion/ZolvatCompanionPairing.hpp"
#include "companion/ZolvatCompanionSessionHello.hpp"

namespace zolvat {

struct ZolvatCompanionWireMessage {
    struct Refusal {
        std::string text;
        bool operator==(const Refusal&) const = default;
    };

    std::variant<ZolvatCompanionPairingOffer, ZolvatCompanionPairingConfirmation, ZolvatCompanionSessionHello,
                 ZolvatCompanionCapabilityLease, ZolvatCompanionEncryptedPacket, Refusal>
        value;

    bool operator==(const ZolvatCompanionWireMessage&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionWireMessage)

class ZolvatCompanionWireError : public CaseError<ZolvatCompanionWireError> {
public:
    ZOLVAT_ERROR_CASES(empty, oversized, malformedLength, nonCanonicalJSON, invalidMessage)
    static constexpr std::string_view textPrefix = "ZolvatCompanionWireError.";
    using CaseError::CaseError;
};

namespace ZolvatCompanionWireCodec {

inline constexpr std::size_t prefixByteCount = 4;
inline constexpr std::uint32_t maximumBodyBytes = 65536;
inline constexpr std::size_t maximumRefusalBytes = 160;

// oversized for an empty body or one over 65,536 bytes; the encoder's errors unchanged.
Bytes encodeFrame(const ZolvatCompanionWireMessage& message);

// Strict: a well-formed frame whose body is the canonical encoding of a structurally sound
// message, else ZolvatCompanionWireError (a pairing offer fails with its own validation error).
ZolvatCompanionWireMessage decodeFrame(const Bytes& frame);

// The size of the whole frame from its 4-byte prefix: malformedLength for a prefix of another
// size, oversized for a declared body outside 1...65,536 bytes.
std::size_t frameLength(const Bytes& prefix);

}  // namespace ZolvatCompanionWireCodec

}  // namespace zolvat
