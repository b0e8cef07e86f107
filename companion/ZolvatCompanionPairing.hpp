#pragma once

// Pairing: both devices exchange offers, derive the same transcript digest (the Mac's offer
// first) and show the same six-digit comparison code; each then signs the transcript in a
// confirmation that the other verifies with the key from the offer.

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"
#include "companion/ZolvatCompanionSigning.hpp"

namespace zolvat {

struct ZolvatCompanionPairingOffer {
    static constexpr std::size_t maximumDeviceNameBytes = 80;
    static constexpr std::size_t nonceByteCount = 32;

    std::int64_t protocolVersion = 0;
    UUID deviceID;
    std::string deviceName;
    ZolvatCompanionPlatform platform = ZolvatCompanionPlatform::iPhone;
    Bytes signingPublicKey;    // X9.63
    Bytes agreementPublicKey;  // X9.63
    Bytes nonce;

    // invalidIdentity for a bad name or nonce, then the library's error for either key; the key
    // bytes are kept exactly as given.
    static ZolvatCompanionPairingOffer make(UUID deviceID, std::string deviceName, ZolvatCompanionPlatform platform,
                                            Bytes signingPublicKey, Bytes agreementPublicKey, Bytes nonce);
    // invalidHandshake for another version, then the checks of `make`. The platform is not checked.
    void validate() const;

    bool operator==(const ZolvatCompanionPairingOffer&) const = default;
};

struct ZolvatCompanionPairingConfirmation {
    static constexpr std::int64_t maximumClockSkewMilliseconds = 30000;

    struct Unsigned {
        std::int64_t protocolVersion = 0;
        UUID deviceID;
        Bytes transcriptSHA256;
        std::int64_t confirmedAtMilliseconds = 0;
        bool operator==(const Unsigned&) const = default;
    };

    std::int64_t protocolVersion = 0;
    UUID deviceID;
    Bytes transcriptSHA256;
    std::int64_t confirmedAtMilliseconds = 0;
    Bytes signature;  // DER ECDSA over the canonical JSON of the unsigned form

    // invalidHandshake for a transcript of other than 32 bytes or a time of 0 or less; the
    // signer's and the encoder's errors pass unchanged.
    static ZolvatCompanionPairingConfirmation make(UUID deviceID, Bytes transcriptSHA256, std::int64_t confirmedAtMilliseconds,
                                                   const ZolvatCompanionSigner& signer);
    // invalidHandshake for the version, device, transcript, its length or a time more than
    // 30,000 ms from now (in that order); then the library's key or signature error; then
    // invalidSignature.
    void verify(UUID expectedDeviceID, const Bytes& expectedTranscriptSHA256, const Bytes& peerSigningPublicKey,
                std::int64_t nowMilliseconds) const;

    Unsigned unsignedForm() const { return {protocolVersion, deviceID, transcriptSHA256, confirmedAtMilliseconds}; }

    bool operator==(const ZolvatCompanionPairingConfirmation&) const = default;
};

namespace ZolvatCompanionPairing {

// SHA-256 over a fixed 17-character label, the Mac's offer and the companion's offer (canonical
// JSON, nothing between). invalidHandshake unless both carry version 2 and different devices.
Bytes transcriptSHA256(const ZolvatCompanionPairingOffer& macOffer, const ZolvatCompanionPairingOffer& companionOffer);

// "ddd ddd": the digest's first four bytes, big-endian, modulo 1,000,000.
std::string shortAuthenticationString(const ZolvatCompanionPairingOffer& macOffer,
                                      const ZolvatCompanionPairingOffer& companionOffer);
std::string shortAuthenticationString(const Bytes& transcriptSHA256);

}  // namespace ZolvatCompanionPairing

ZOLVAT_DECLARE_CODING(ZolvatCompanionPairingOffer)
ZOLVAT_DECLARE_CODING(ZolvatCompanionPairingConfirmation)
ZOLVAT_DECLARE_CODING(ZolvatCompanionPairingConfirmation::Unsigned)

}  // namespace zolvat
