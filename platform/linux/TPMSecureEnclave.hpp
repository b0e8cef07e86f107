#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SecureEnclave.hpp"

namespace zolvat::platform {

// Keys made inside the machine's TPM 2.0 under the owner hierarchy's ECC primary storage key: a
// key's representation is the TPM's wrapped blob (its public and encrypted private parts), which
// loads only into the TPM that made it, so the private keys never leave this machine. The primary
// key is derived again for every operation from the owner seed, so nothing stays in the TPM.
// A representation of a software key (made before the TPM was used) is served in software, so an
// identity kept from then stays usable.
class TPMSecureEnclave final : public SecureEnclave {
public:
    // `tctiConfiguration` names the TPM for the loader, e.g. "device:/dev/tpmrm0" or "swtpm:path=...".
    explicit TPMSecureEnclave(std::string tctiConfiguration);

    // True when the TPM answers; probed once.
    bool isAvailable() const override { return available_; }
    bool bindsNewKeysToThisMachine() const override { return available_; }
    bool isBoundToThisMachine(const Bytes& representation) const override { return isTPMRepresentation(representation); }
    Bytes makeSigningKey() const override;
    Bytes makeKeyAgreementKey() const override;
    Bytes signingPublicKey(const Bytes& signingKey) const override;
    Bytes keyAgreementPublicKey(const Bytes& keyAgreementKey) const override;
    Bytes sign(const Bytes& signingKey, const Bytes& data) const override;
    Bytes agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const override;

    // True for a representation this key store made in a TPM (whichever TPM that was).
    static bool isTPMRepresentation(const Bytes& representation);
    // The machine's TPM where its resource manager `device` answers, else keys in software.
    static std::unique_ptr<SecureEnclave> makeForThisMachine(const std::filesystem::path& device = "/dev/tpmrm0");

private:
    enum class KeyUse { signing, keyAgreement };

    Bytes makeKey(KeyUse use) const;
    Bytes publicKey(const Bytes& representation, KeyUse use) const;

    std::string tctiConfiguration_;
    bool available_ = false;
    SoftwareSecureEnclave software_;
    // One TPM conversation at a time from this process.
    mutable std::mutex lock_;
};

}  // namespace zolvat::platform
