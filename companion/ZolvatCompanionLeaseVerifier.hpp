#pragma once

// One session's check of the lease its packets travel under. The lease's terms (who, when, what)
// are checked for every packet; its signature, the costly part, once per lease value, with the
// authority's key read once for the session.

#include <cstdint>
#include <optional>

#include "base/Bytes.hpp"
#include "base/P256.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCapabilityLease.hpp"

namespace zolvat {

class ZolvatCompanionLeaseVerifier {
public:
    // The library's key error for a key that is not an X9.63 P-256 key.
    explicit ZolvatCompanionLeaseVerifier(const Bytes& authoritySigningPublicKey);

    // As ZolvatCompanionCapabilityLease::verify, with the signature of a lease equal to one that
    // verified before taken as verified.
    void verify(const ZolvatCompanionCapabilityLease& lease, ZolvatCompanionCapability requiredCapability,
                UUID audienceDeviceID, UUID authorityDeviceID, std::int64_t nowMilliseconds);

private:
    P256SigningPublicKey authorityKey_;
    std::optional<ZolvatCompanionCapabilityLease> verifiedLease_;
};

}  // namespace zolvat
