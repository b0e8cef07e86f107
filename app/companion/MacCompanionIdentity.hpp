#pragma once

// The Mac's long-term identity towards its companion: a device identifier and two keys held by
// the secure enclave, which signs with one and offers the public half of the other at pairing.

#include <optional>

#include "base/Bytes.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionSigning.hpp"
#include "platform/SecureEnclave.hpp"

namespace zolvat {

struct MacCompanionIdentity {
    UUID deviceID;
    Bytes signing;    // the enclave's data representation of the signing key
    Bytes agreement;  // the same for the key-agreement key
    const platform::SecureEnclave* enclave = nullptr;

    // X9.63 forms, as they travel in offers, hellos and channels.
    Bytes signingPublicKey() const { return enclave->signingPublicKey(signing); }
    Bytes agreementPublicKey() const { return enclave->keyAgreementPublicKey(agreement); }
    bool keysAreBoundToThisMachine() const {
        return enclave->isBoundToThisMachine(signing) && enclave->isBoundToThisMachine(agreement);
    }
    // Why the keys are kept in software; none when this machine holds both. Keys made before the
    // enclave could hold them stay as they are, since the identity is kept for good.
    std::optional<platform::SoftwareKeyReason> whyKeysAreInSoftware() const {
        if (keysAreBoundToThisMachine()) return std::nullopt;
        if (enclave->bindsNewKeysToThisMachine()) {
            return platform::SoftwareKeyReason{platform::SoftwareKeyReason::Case::madeBeforeHardwareWasUsable, {}, {}};
        }
        return enclave->whyNewKeysAreInSoftware();
    }
    // DER ECDSA P-256 over `data`; the enclave's failure propagates.
    Bytes sign(const Bytes& data) const { return enclave->sign(signing, data); }
    // The Mac's signing function; it keeps its own copy of the identity.
    ZolvatCompanionSigner signer() const {
        return [identity = *this](const Bytes& data) { return identity.sign(data); };
    }
};

}  // namespace zolvat
