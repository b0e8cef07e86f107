#pragma once

// One 256-bit ChaCha20-Poly1305 key per session, for both directions, from the ephemeral key
// agreement and both signed hellos.

#include "base/P256.hpp"
#include "base/SymmetricCrypto.hpp"
#include "companion/ZolvatCompanionSessionHello.hpp"

namespace zolvat::ZolvatCompanionSessionKey {

// invalidHandshake unless the hellos share the session and cross their identities; then the
// library's errors for the remote key and the agreement. Both sides reach the same key with
// their own private key and hello as local.
SymmetricKey derive(const P256KeyAgreementPrivateKey& localEphemeralPrivateKey, const ZolvatCompanionSessionHello& localHello,
                    const ZolvatCompanionSessionHello& remoteHello);

}  // namespace zolvat::ZolvatCompanionSessionKey
