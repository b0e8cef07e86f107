#pragma once

// Long-term P-256 keys that are used through an opaque data representation: the caller stores
// the representation (in the keychain) and hands it back to sign or to read the public key.

#include <string>
#include <utility>

#include "base/Bytes.hpp"

namespace zolvat::platform {

// Why a key is kept in software rather than by this machine's key hardware.
struct SoftwareKeyReason {
    enum class Case {
        noUsableHardware,             // there is none, or it does not answer
        hardwareNotPermitted,         // the device is there but this user may not open it
        madeBeforeHardwareWasUsable,  // a key kept from before the hardware could be used
    };
    Case kind = Case::noUsableHardware;
    // With hardwareNotPermitted: the device, and the group whose members may open it (empty when
    // the device grants no group access).
    std::string device;
    std::string deviceGroup;

    bool operator==(const SoftwareKeyReason&) const = default;
};

class SecureEnclave {
public:
    virtual ~SecureEnclave() = default;

    virtual bool isAvailable() const = 0;
    // Whether the keys this store makes are held by hardware of this machine and unusable elsewhere.
    virtual bool bindsNewKeysToThisMachine() const = 0;
    // Why the keys this store makes are kept in software; meaningful only when it does not bind them.
    virtual SoftwareKeyReason whyNewKeysAreInSoftware() const { return {}; }
    // Whether the key of this representation is.
    virtual bool isBoundToThisMachine(const Bytes& representation) const = 0;
    // New keys, as their data representation. Throws CryptoError when no key can be made.
    virtual Bytes makeSigningKey() const = 0;
    virtual Bytes makeKeyAgreementKey() const = 0;
    // X9.63 public keys; CryptoError for a representation this enclave refuses.
    virtual Bytes signingPublicKey(const Bytes& signingKey) const = 0;
    virtual Bytes keyAgreementPublicKey(const Bytes& keyAgreementKey) const = 0;
    // A DER ECDSA P-256 (SHA-256) signature of `data`.
    virtual Bytes sign(const Bytes& signingKey, const Bytes& data) const = 0;
    // The ECDH shared secret (the x coordinate, 32 bytes) with the peer's X9.63 public key.
    virtual Bytes agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const = 0;
};

// Keys in this process's memory whose representation is their PKCS#8 form. Linux has no
// separate key processor, so the keychain item that holds the representation is what guards it.
class SoftwareSecureEnclave final : public SecureEnclave {
public:
    SoftwareSecureEnclave() = default;
    // Keys in software for this reason, stood in for key hardware that cannot be used.
    explicit SoftwareSecureEnclave(SoftwareKeyReason reason) : reason_(std::move(reason)) {}

    bool isAvailable() const override { return true; }
    bool bindsNewKeysToThisMachine() const override { return false; }
    SoftwareKeyReason whyNewKeysAreInSoftware() const override { return reason_; }
    bool isBoundToThisMachine(const Bytes&) const override { return false; }
    Bytes makeSigningKey() const override;
    Bytes makeKeyAgreementKey() const override;
    Bytes signingPublicKey(const Bytes& signingKey) const override;
    Bytes keyAgreementPublicKey(const Bytes& keyAgreementKey) const override;
    Bytes sign(const Bytes& signingKey, const Bytes& data) const override;
    Bytes agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const override;

private:
    SoftwareKeyReason reason_;
};

}  // namespace zolvat::platform
