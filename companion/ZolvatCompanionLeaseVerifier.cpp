/*
 * Checks a lease's terms on each call, and its signature only when the lease differs from the last
 * one that verified.
 */
#include "companion/ZolvatCompanionLeaseVerifier.hpp"

namespace zolvat {

ZolvatCompanionLeaseVerifier::ZolvatCompanionLeaseVerifier(const Bytes& authoritySigningPublicKey)
    : authorityKey_(P256SigningPublicKey::fromX963Representation(authoritySigningPublicKey)) {}

void ZolvatCompanionLeaseVerifier::verify(const ZolvatCompanionCapabilityLease& lease,
                                          ZolvatCompanionCapability requiredCapability, UUID audienceDeviceID,
                                          UUID authorityDeviceID, std::int64_t nowMilliseconds) {
    lease.verifyTerms(requiredCapability, audienceDeviceID, authorityDeviceID, nowMilliseconds);
    if (verifiedLease_ == lease) return;
    lease.verifySignature(authorityKey_);
    // Comes after verifySignature, so a lease whose check throws is not remembered. One lease is
    // held; a different one replaces it.
    verifiedLease_ = lease;
}

}  // namespace zolvat
