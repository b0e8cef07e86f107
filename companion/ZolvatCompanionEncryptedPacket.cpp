/*
 * Seals companion messages into packets and opens them again. Sealing checks the sequence and time
 * window, encrypts the message's canonical JSON and binds the clear header to it as authenticated
 * data. Both public ways of opening feed one private path and differ only in how the lease is
 * checked. That path compares session and time, checks the lease, rebuilds the header bytes,
 * decrypts, and decodes the message. Both sides must produce identical header bytes, or the tag
 * does not match.
 */
#include "companion/ZolvatCompanionEncryptedPacket.hpp"

#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using Packet = ZolvatCompanionEncryptedPacket;
using PacketCase = ZolvatCompanionCryptoError::Case;

// An upper bound on the window's length; seal compares start and end itself. From 5,000 to 65,000
// is 60,000 ms and passes, to 65,001 fails.
bool hasPacketLifetime(std::int64_t issuedAt, std::int64_t expiresAt) {
    auto lifetime = ZolvatCompanionProtocol::exactDifference(expiresAt, issuedAt);
    return lifetime && *lifetime <= ZolvatCompanionProtocol::maximumPacketLifetimeMilliseconds;
}

const auto kPacketFields = recordFields<Packet>(
    field("protocolVersion", &Packet::protocolVersion), field("sessionID", &Packet::sessionID),
    field("senderDeviceID", &Packet::senderDeviceID), field("sequence", &Packet::sequence),
    field("issuedAtMilliseconds", &Packet::issuedAtMilliseconds),
    field("expiresAtMilliseconds", &Packet::expiresAtMilliseconds),
    field("requiredCapability", &Packet::requiredCapability), field("leaseID", &Packet::leaseID),
    field("sealedPayload", &Packet::sealedPayload));

// The same eight members that authenticatedData writes by hand. A field added to one must be added
// to the other, or the two forms of the header part ways.
const auto kHeaderFields = recordFields<Packet::Header>(
    field("protocolVersion", &Packet::Header::protocolVersion), field("sessionID", &Packet::Header::sessionID),
    field("senderDeviceID", &Packet::Header::senderDeviceID), field("sequence", &Packet::Header::sequence),
    field("issuedAtMilliseconds", &Packet::Header::issuedAtMilliseconds),
    field("expiresAtMilliseconds", &Packet::Header::expiresAtMilliseconds),
    field("requiredCapability", &Packet::Header::requiredCapability), field("leaseID", &Packet::Header::leaseID));

}  // namespace

ZolvatCompanionEncryptedPacket ZolvatCompanionEncryptedPacket::seal(const ZolvatCompanionMessage& message, UUID sessionID,
                                                                    UUID senderDeviceID, std::uint64_t sequence,
                                                                    std::int64_t issuedAtMilliseconds,
                                                                    std::int64_t expiresAtMilliseconds, UUID leaseID,
                                                                    const SymmetricKey& key) {
    // The sequence is unsigned, so zero is the one value to refuse.
    if (sequence == 0 || issuedAtMilliseconds >= expiresAtMilliseconds ||
        !hasPacketLifetime(issuedAtMilliseconds, expiresAtMilliseconds)) {
        throw ZolvatCompanionCryptoError(PacketCase::invalidPacket);
    }
    // The capability comes from the message itself, not from the caller, so it agrees with the
    // comparison at the end of open.
    Header header{ZolvatCompanionProtocol::version, sessionID,      senderDeviceID,
                  sequence,                         issuedAtMilliseconds, expiresAtMilliseconds,
                  message.requiredCapability(),     leaseID};
    Bytes plaintext = ZolvatCompanionCanonicalJSON::encode(message);
    // The header is authenticated but not encrypted: the receiver can read it before decrypting,
    // and a changed field makes the tag fail.
    Bytes sealed = ChaChaPoly::seal(plaintext, key, header.authenticatedData());
    return {header.protocolVersion, header.sessionID, header.senderDeviceID, header.sequence,
            header.issuedAtMilliseconds, header.expiresAtMilliseconds, header.requiredCapability, header.leaseID,
            std::move(sealed)};
}

ZolvatCompanionMessage ZolvatCompanionEncryptedPacket::open(UUID expectedSessionID, const ZolvatCompanionCapabilityLease& lease,
                                                            UUID audienceDeviceID, UUID authorityDeviceID,
                                                            const Bytes& authoritySigningPublicKey, const SymmetricKey& key,
                                                            std::int64_t nowMilliseconds) const {
    // Runs the full lease check for each packet, parsing the authority's key every time.
    return open(expectedSessionID, lease, key, nowMilliseconds, [&] {
        lease.verify(requiredCapability, audienceDeviceID, authorityDeviceID, authoritySigningPublicKey, nowMilliseconds);
    });
}

ZolvatCompanionMessage ZolvatCompanionEncryptedPacket::open(UUID expectedSessionID, const ZolvatCompanionCapabilityLease& lease,
                                                            UUID audienceDeviceID, UUID authorityDeviceID,
                                                            ZolvatCompanionLeaseVerifier& leaseVerifier,
                                                            const SymmetricKey& key, std::int64_t nowMilliseconds) const {
    return open(expectedSessionID, lease, key, nowMilliseconds, [&] {
        leaseVerifier.verify(lease, requiredCapability, audienceDeviceID, authorityDeviceID, nowMilliseconds);
    });
}

ZolvatCompanionMessage ZolvatCompanionEncryptedPacket::open(UUID expectedSessionID, const ZolvatCompanionCapabilityLease& lease,
                                                            const SymmetricKey& key, std::int64_t nowMilliseconds,
                                                            const std::function<void()>& verifyLease) const {

    // The sender must be the device the lease was granted to, and the packet must name this very
    // lease.
    if (protocolVersion != ZolvatCompanionProtocol::version || sessionID != expectedSessionID || leaseID != lease.id ||
        senderDeviceID != lease.audienceDeviceID) {
        throw ZolvatCompanionCryptoError(PacketCase::wrongSession);
    }
    // How far the issue time lies ahead of the local clock. Issued at 10,000 and opened at 9,000
    // gives 1,000, which is held against the allowed skew; opened at 12,000 it gives -2,000, and
    // only the expiry limits its age.
    auto lead = ZolvatCompanionProtocol::exactDifference(issuedAtMilliseconds, nowMilliseconds);
    if (!lead || *lead > ZolvatCompanionProtocol::maximumClockSkewMilliseconds || nowMilliseconds >= expiresAtMilliseconds ||
        !hasPacketLifetime(issuedAtMilliseconds, expiresAtMilliseconds)) {
        throw ZolvatCompanionCryptoError(PacketCase::expired);
    }
    // Refuses by throwing. The capability it tests is still the clear header's claim, which the
    // decryption below then authenticates.
    verifyLease();
    // The header is rebuilt at version 2 from the packet's own fields: any change in transit
    // that the checks above let through fails the tag.
    Header rebuilt = header();
    rebuilt.protocolVersion = ZolvatCompanionProtocol::version;
    Bytes plaintext = ChaChaPoly::open(sealedPayload, key, rebuilt.authenticatedData());
    auto message = ZolvatCompanionProtocol::decode<ZolvatCompanionMessage>(plaintext);
    // The lease was checked against the header's capability, so the decrypted message must need
    // that same one; otherwise it could ask for more than the lease was checked for.
    if (message.requiredCapability() != requiredCapability) throw ZolvatCompanionCryptoError(PacketCase::capabilityDenied);
    return message;
}

Bytes ZolvatCompanionEncryptedPacket::Header::authenticatedData() const {
    // Members in the canonical form's sorted key order; none of the texts needs escaping
    // (digits, upper-case identifiers, the capabilities' dotted names).
    std::string text;
    // A starting capacity, not a limit; longer text still grows.
    text.reserve(320);
    // An empty text marks the first member, which opens the object; later ones start with a comma.
    // A sequence of 7 appends ,"sequence":7 while identifiers get quotes around the value.
    auto member = [&](std::string_view key, std::string_view value, bool quoted) {
        text += text.empty() ? "{\"" : ",\"";
        text += key;
        text += quoted ? "\":\"" : "\":";
        text += value;
        if (quoted) text += '"';
    };
    // The order of these calls is the sort order: senderDeviceID, sequence and sessionID differ
    // first at their third letter, n, q, s. A new member must go in at its sorted place, or the
    // bytes no longer equal the canonical encoding.
    member("expiresAtMilliseconds", std::to_string(expiresAtMilliseconds), false);
    member("issuedAtMilliseconds", std::to_string(issuedAtMilliseconds), false);
    member("leaseID", leaseID.uuidString(), true);
    member("protocolVersion", std::to_string(protocolVersion), false);
    member("requiredCapability", toString(requiredCapability), true);
    member("senderDeviceID", senderDeviceID.uuidString(), true);
    member("sequence", std::to_string(sequence), false);
    member("sessionID", sessionID.uuidString(), true);
    text += '}';
    return Bytes(text.begin(), text.end());
}

ZolvatCompanionEncryptedPacket::Header ZolvatCompanionEncryptedPacket::header() const {
    return {protocolVersion, sessionID, senderDeviceID, sequence, issuedAtMilliseconds, expiresAtMilliseconds,
            requiredCapability, leaseID};
}

void Coding<ZolvatCompanionEncryptedPacket>::encode(Encoder& encoder, const ZolvatCompanionEncryptedPacket& value) {
    kPacketFields.encode(encoder, value);
}

// Needs no key: the payload stays sealed until open.
ZolvatCompanionEncryptedPacket Coding<ZolvatCompanionEncryptedPacket>::decode(const Decoder& decoder) {
    return kPacketFields.decode(decoder);
}

void Coding<ZolvatCompanionEncryptedPacket::Header>::encode(Encoder& encoder,
                                                             const ZolvatCompanionEncryptedPacket::Header& value) {
    kHeaderFields.encode(encoder, value);
}

ZolvatCompanionEncryptedPacket::Header Coding<ZolvatCompanionEncryptedPacket::Header>::decode(const Decoder& decoder) {
    return kHeaderFields.decode(decoder);
}

}  // namespace zolvat
