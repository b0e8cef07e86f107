/*
 * Issues and checks signed capability leases. Issuing validates the terms, builds the unsigned
 * form with its capabilities in text order and hands that form's canonical bytes to the signer.
 * Verifying checks the terms first, then rebuilds the same bytes from the lease's own fields and
 * tests the signature against them. Both sides must therefore agree on the signed field table, the
 * capability order and the version. The caller supplies the current time; no clock is read here.
 */
#include "companion/ZolvatCompanionCapabilityLease.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

using Lease = ZolvatCompanionCapabilityLease;
using LeaseCase = ZolvatCompanionCryptoError::Case;

[[noreturn]] void failLease(LeaseCase kind) { throw ZolvatCompanionCryptoError(kind); }

// Bounds the length only; callers test the order of start and end themselves. A lease from 1,000
// to 901,000 lasts 900,000 ms and passes, one to 901,001 fails. A difference that yields no value
// counts as invalid.
bool hasValidLifetime(std::int64_t issuedAt, std::int64_t expiresAt) {
    auto lifetime = ZolvatCompanionProtocol::exactDifference(expiresAt, issuedAt);
    return lifetime && *lifetime <= ZolvatCompanionProtocol::maximumLeaseLifetimeMilliseconds;
}

bool rawTextBefore(ZolvatCompanionCapability a, ZolvatCompanionCapability b) { return toString(a) < toString(b); }

const auto kLeaseFields = recordFields<Lease>(
    field("protocolVersion", &Lease::protocolVersion), field("id", &Lease::id),
    field("authorityDeviceID", &Lease::authorityDeviceID), field("audienceDeviceID", &Lease::audienceDeviceID),
    field("capabilities", &Lease::capabilities), field("issuedAtMilliseconds", &Lease::issuedAtMilliseconds),
    field("expiresAtMilliseconds", &Lease::expiresAtMilliseconds), field("nonce", &Lease::nonce),
    field("signature", &Lease::signature));

// The fields the signature covers: the lease's own without the signature, which cannot cover
// itself. The writer sorts keys, so the order here does not alter the signed bytes, but a changed
// name does.
const auto kUnsignedLeaseFields = recordFields<Lease::Unsigned>(
    field("protocolVersion", &Lease::Unsigned::protocolVersion), field("id", &Lease::Unsigned::id),
    field("authorityDeviceID", &Lease::Unsigned::authorityDeviceID),
    field("audienceDeviceID", &Lease::Unsigned::audienceDeviceID), field("capabilities", &Lease::Unsigned::capabilities),
    field("issuedAtMilliseconds", &Lease::Unsigned::issuedAtMilliseconds),
    field("expiresAtMilliseconds", &Lease::Unsigned::expiresAtMilliseconds), field("nonce", &Lease::Unsigned::nonce));

}  // namespace

std::vector<ZolvatCompanionCapability> ZolvatCompanionCapabilityLease::canonicalOrder(
    const std::set<ZolvatCompanionCapability>& capabilities) {
    // The set iterates in its own order of the enum values, which need not be the order of their
    // texts, so the list is sorted again.
    std::vector<ZolvatCompanionCapability> list(capabilities.begin(), capabilities.end());
    std::sort(list.begin(), list.end(), rawTextBefore);
    return list;
}

ZolvatCompanionCapabilityLease ZolvatCompanionCapabilityLease::issue(UUID authorityDeviceID, UUID audienceDeviceID,
                                                                     const std::set<ZolvatCompanionCapability>& capabilities,
                                                                     std::int64_t issuedAtMilliseconds,
                                                                     std::int64_t expiresAtMilliseconds, Bytes nonce,
                                                                     const ZolvatCompanionSigner& signer) {
    if (capabilities.empty() || nonce.size() != nonceByteCount || issuedAtMilliseconds >= expiresAtMilliseconds ||
        !hasValidLifetime(issuedAtMilliseconds, expiresAtMilliseconds)) {
        failLease(LeaseCase::invalidLease);
    }
    // The form is complete before signing, and the lease below takes its fields from it, so what
    // is returned is what was signed.
    Unsigned form{ZolvatCompanionProtocol::version, UUID::random(), authorityDeviceID, audienceDeviceID,
                  canonicalOrder(capabilities), issuedAtMilliseconds, expiresAtMilliseconds, std::move(nonce)};
    // Must run before the moves below, which empty the form's capabilities and nonce.
    Bytes signature = signer(ZolvatCompanionCanonicalJSON::encode(form));
    return {form.protocolVersion, form.id, form.authorityDeviceID, form.audienceDeviceID, std::move(form.capabilities),
            form.issuedAtMilliseconds, form.expiresAtMilliseconds, std::move(form.nonce), std::move(signature)};
}

void ZolvatCompanionCapabilityLease::verify(ZolvatCompanionCapability requiredCapability, UUID expectedAudienceDeviceID,
                                            UUID expectedAuthorityDeviceID, const Bytes& authoritySigningPublicKey,
                                            std::int64_t nowMilliseconds) const {
    verifyTerms(requiredCapability, expectedAudienceDeviceID, expectedAuthorityDeviceID, nowMilliseconds);
    // Key bytes are parsed only once the terms hold, so a malformed key goes unnoticed on a lease
    // that is already refused.
    verifySignature(P256SigningPublicKey::fromX963Representation(authoritySigningPublicKey));
}

void ZolvatCompanionCapabilityLease::verifyTerms(ZolvatCompanionCapability requiredCapability,
                                                 UUID expectedAudienceDeviceID, UUID expectedAuthorityDeviceID,
                                                 std::int64_t nowMilliseconds) const {
    // Strictly ascending raw texts: non-empty is checked apart, this also refuses repeats.
    bool canonicalList = std::adjacent_find(capabilities.begin(), capabilities.end(), [](auto a, auto b) {
                             // True for a pair that is equal or out of order, so the search
                             // reaches the end only when no such pair exists.
                             return !rawTextBefore(a, b);
                         }) == capabilities.end();
    if (protocolVersion != ZolvatCompanionProtocol::version || audienceDeviceID != expectedAudienceDeviceID ||
        authorityDeviceID != expectedAuthorityDeviceID || nonce.size() != nonceByteCount || capabilities.empty() ||
        !canonicalList) {
        failLease(LeaseCase::wrongAudience);
    }
    // With a window from 1,000 to 61,000, the times 1,000 and 60,999 pass and 61,000 is expired.
    // No clock skew is allowed for here, unlike a packet's issue time. A time inside the window
    // also proves that the start lies before the end.
    if (nowMilliseconds < issuedAtMilliseconds || nowMilliseconds >= expiresAtMilliseconds ||
        !hasValidLifetime(issuedAtMilliseconds, expiresAtMilliseconds)) {
        failLease(LeaseCase::expired);
    }
    // Comes last, so this refusal means a current lease between the expected devices that merely
    // lacks the capability.
    if (!grants(requiredCapability)) failLease(LeaseCase::capabilityDenied);
}

void ZolvatCompanionCapabilityLease::verifySignature(const P256SigningPublicKey& authorityKey) const {
    verifyZolvatCompanionSignature(authorityKey, signature, [&] {
        Unsigned form = unsignedForm();
        // The signed bytes carry the current version whatever the lease's field says. That field
        // is compared in verifyTerms, so a full check needs both halves.
        form.protocolVersion = ZolvatCompanionProtocol::version;
        return ZolvatCompanionCanonicalJSON::encode(form);
    });
}

bool ZolvatCompanionCapabilityLease::grants(ZolvatCompanionCapability capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

// Copies every field but the signature. A new signed field belongs here, in Unsigned and in its
// field table, or the two sides build different bytes.
ZolvatCompanionCapabilityLease::Unsigned ZolvatCompanionCapabilityLease::unsignedForm() const {
    return {protocolVersion, id, authorityDeviceID, audienceDeviceID, capabilities, issuedAtMilliseconds,
            expiresAtMilliseconds, nonce};
}

void Coding<ZolvatCompanionCapabilityLease>::encode(Encoder& encoder, const ZolvatCompanionCapabilityLease& value) {
    kLeaseFields.encode(encoder, value);
}

ZolvatCompanionCapabilityLease Coding<ZolvatCompanionCapabilityLease>::decode(const Decoder& decoder) {
    return kLeaseFields.decode(decoder);
}

void Coding<ZolvatCompanionCapabilityLease::Unsigned>::encode(Encoder& encoder,
                                                              const ZolvatCompanionCapabilityLease::Unsigned& value) {
    kUnsignedLeaseFields.encode(encoder, value);
}

ZolvatCompanionCapabilityLease::Unsigned Coding<ZolvatCompanionCapabilityLease::Unsigned>::decode(const Decoder& decoder) {
    return kUnsignedLeaseFields.decode(decoder);
}

}  // namespace zolvat
