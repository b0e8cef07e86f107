#pragma once

// A device for the companion tests: an identifier and its long-term keys.

#include <functional>
#include <optional>

#include "base/P256.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionSigning.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat::testing {

struct CompanionTestDevice {
    UUID id = UUID::random();
    P256SigningPrivateKey signingKey = P256SigningPrivateKey::generate();
    P256KeyAgreementPrivateKey agreementKey = P256KeyAgreementPrivateKey::generate();

    Bytes signingPublicKey() const { return signingKey.publicKey().x963Representation(); }
    Bytes agreementPublicKey() const { return agreementKey.publicKey().x963Representation(); }
    ZolvatCompanionSigner signer() const { return makeZolvatCompanionSigner(signingKey); }
};

// The case of the companion crypto error that the action throws; nullopt when it succeeds.
// Any other error escapes to fail the test.
inline std::optional<ZolvatCompanionCryptoError::Case> cryptoFailure(const std::function<void()>& action) {
    return testing::thrownCase<ZolvatCompanionCryptoError>(action);
}

}  // namespace zolvat::testing
