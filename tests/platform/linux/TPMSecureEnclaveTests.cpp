// Keys in a real software TPM (swtpm, one private instance per TPM): made, loaded, used to sign
// and to agree, and refused by another TPM.

#include "platform/linux/TPMSecureEnclave.hpp"

#include <gtest/gtest.h>

#include "base/Crypto.hpp"
#include "base/P256.hpp"
#include "tests/support/SoftwareTPM.hpp"

namespace zolvat {
namespace {

using platform::TPMSecureEnclave;

class TPMSecureEnclaveTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tpm.start()) GTEST_SKIP() << "swtpm is not installed";
    }

    testing::SoftwareTPM tpm;
};

TEST_F(TPMSecureEnclaveTests, KeysMadeInTheTPMSignAndAgreeThere) {
    TPMSecureEnclave enclave(tpm.tctiConfiguration());
    ASSERT_TRUE(enclave.isAvailable());
    const Bytes signing = enclave.makeSigningKey();
    const Bytes agreement = enclave.makeKeyAgreementKey();
    EXPECT_TRUE(TPMSecureEnclave::isTPMRepresentation(signing));

    // The signature verifies with OpenSSL against the public half.
    const Bytes message{'h', 'e', 'l', 'l', 'o'};
    const Bytes publicKey = enclave.signingPublicKey(signing);
    ASSERT_EQ(publicKey.size(), 65u);
    const P256SigningPublicKey verifier = P256SigningPublicKey::fromX963Representation(publicKey);
    EXPECT_TRUE(verifier.isValidSignature(enclave.sign(signing, message), message));
    EXPECT_FALSE(verifier.isValidSignature(enclave.sign(signing, message), Bytes{'h'}));

    // The secret agreed in the TPM is the one the peer computes.
    const P256KeyAgreementPrivateKey peer = P256KeyAgreementPrivateKey::generate();
    const Bytes secret = enclave.agree(agreement, peer.publicKey().x963Representation());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret, peer.sharedSecretFromKeyAgreement(
                          P256KeyAgreementPublicKey::fromX963Representation(enclave.keyAgreementPublicKey(agreement))));

    // A second instance over the same TPM loads the stored blobs: they live on across starts.
    TPMSecureEnclave again(tpm.tctiConfiguration());
    EXPECT_EQ(again.signingPublicKey(signing), publicKey);

    // Each key serves only its own use.
    EXPECT_THROW(enclave.sign(agreement, message), CryptoError);
    EXPECT_THROW(enclave.agree(signing, peer.publicKey().x963Representation()), CryptoError);
}

TEST_F(TPMSecureEnclaveTests, ABlobFromAnotherTPMIsRefused) {
    testing::SoftwareTPM other;
    ASSERT_TRUE(other.start());
    const TPMSecureEnclave elsewhere(other.tctiConfiguration());
    const Bytes signing = elsewhere.makeSigningKey();
    const Bytes agreement = elsewhere.makeKeyAgreementKey();

    const TPMSecureEnclave here(tpm.tctiConfiguration());
    EXPECT_THROW(here.signingPublicKey(signing), CryptoError);
    EXPECT_THROW(here.keyAgreementPublicKey(agreement), CryptoError);
    EXPECT_THROW(here.sign(signing, Bytes{1, 2, 3}), CryptoError);
    Bytes truncated = signing;
    truncated.pop_back();
    EXPECT_THROW(here.signingPublicKey(truncated), CryptoError);
}

TEST_F(TPMSecureEnclaveTests, WithoutATPMItIsUnavailableAndSoftwareKeysStillServe) {
    const TPMSecureEnclave absent("swtpm:path=" + std::string("/nonexistent/zolvat-tpm.socket"));
    EXPECT_FALSE(absent.isAvailable());
    EXPECT_THROW(absent.makeSigningKey(), CryptoError);
    EXPECT_FALSE(TPMSecureEnclave::makeForThisMachine("/nonexistent/tpmrm0")->bindsNewKeysToThisMachine());

    // A key kept from before the TPM was used is served in software.
    const platform::SoftwareSecureEnclave software;
    const Bytes key = software.makeSigningKey();
    const TPMSecureEnclave enclave(tpm.tctiConfiguration());
    const Bytes message{7};
    EXPECT_TRUE(P256SigningPublicKey::fromX963Representation(enclave.signingPublicKey(key))
                    .isValidSignature(enclave.sign(key, message), message));
}

}  // namespace
}  // namespace zolvat
