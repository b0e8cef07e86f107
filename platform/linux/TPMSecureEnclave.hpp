#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SecureEnclave.hpp"

namespace zolvat::platform {

class TPMConversation;

// Keys made inside the machine's TPM 2.0 under the owner hierarchy's ECC primary storage key: a
// key's representation is the TPM's wrapped blob (its public and encrypted private parts), which
// loads only into the TPM that made it, so the private keys never leave this machine.
// One conversation with the TPM is kept for the life of the key store, holding the primary key
// and the keys last used, so a signature or an agreement is one TPM command and a public-key read
// none; deriving the primary again costs far more than the operation on a hardware TPM.
// A representation of a software key (made before the TPM was used) is served in software, so an
// identity kept from then stays usable.
class TPMSecureEnclave final : public SecureEnclave {
public:
    // `tctiConfiguration` names the TPM for the loader, e.g. "device:/dev/tpmrm0" or "swtpm:path=...".
    explicit TPMSecureEnclave(std::string tctiConfiguration);
    ~TPMSecureEnclave() override;
    TPMSecureEnclave(const TPMSecureEnclave&) = delete;
    TPMSecureEnclave& operator=(const TPMSecureEnclave&) = delete;

    // True when the TPM answered when the key store was made.
    bool isAvailable() const override { return available_; }
    bool bindsNewKeysToThisMachine() const override { return available_; }
    bool isBoundToThisMachine(const Bytes& representation) const override { return isTPMRepresentation(representation); }
    Bytes makeSigningKey() const override;
    Bytes makeKeyAgreementKey() const override;
    Bytes signingPublicKey(const Bytes& signingKey) const override;
    Bytes keyAgreementPublicKey(const Bytes& keyAgreementKey) const override;
    Bytes sign(const Bytes& signingKey, const Bytes& data) const override;
    Bytes agree(const Bytes& keyAgreementKey, const Bytes& peerPublicKey) const override;

    // Why the TPM did not answer when the key store was made; empty when it did.
    const std::string& failure() const { return failure_; }

    // True for a representation this key store made in a TPM (whichever TPM that was).
    static bool isTPMRepresentation(const Bytes& representation);
    // The machine's TPM where its resource manager `device` can be opened and answers, else keys
    // in software that say why; a device that is there but unusable is reported on the standard
    // error stream.
    static std::unique_ptr<SecureEnclave> makeForThisMachine(const std::filesystem::path& device = "/dev/tpmrm0");

private:
    enum class KeyUse { signing, keyAgreement };

    Bytes makeKey(KeyUse use) const;
    Bytes publicKey(const Bytes& representation, KeyUse use) const;
    // Runs `operation` in the kept conversation, opening one when there is none. A conversation
    // that fails is dropped and the operation tried once in a new one: a TPM reset, or resumed
    // from sleep, has forgotten the objects the old one held.
    void converse(const std::function<void(TPMConversation&)>& operation) const;

    std::string tctiConfiguration_;
    bool available_ = false;
    std::string failure_;
    SoftwareSecureEnclave software_;
    // One TPM conversation at a time from this process.
    mutable std::mutex lock_;
    mutable std::unique_ptr<TPMConversation> conversation_;
};

}  // namespace zolvat::platform
