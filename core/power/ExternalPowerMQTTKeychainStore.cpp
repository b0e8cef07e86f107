/*
 * Stores, reads and removes one secret per identifier in the platform keychain. The three
 * operations follow the same path: the identifier is checked, baseQuery builds the lookup, and the
 * returned status becomes either a normal return or an ExternalPowerMQTTKeychainError. The object
 * holds only a pointer to the keychain it was given, so that keychain must outlive it. No call has
 * to come before another: reading before anything is stored throws notFound.
 */
#include "core/power/ExternalPowerMQTTKeychainStore.hpp"

#include <array>
#include <string>

#include "core/power/TokenCharacters.hpp"

namespace zolvat {

namespace {
namespace MQTTKeychainStatus = platform::KeychainStatusCode;
using KeychainCase = ExternalPowerMQTTKeychainError::Case;

void checkIdentifier(std::string_view identifier) {
    if (!ExternalPowerMQTTKeychainStore::isValidConfigurationIdentifier(identifier)) {
        throw ExternalPowerMQTTKeychainError(KeychainCase::invalidConfigurationIdentifier);
    }
}
}  // namespace

bool ExternalPowerMQTTKeychainStore::isValidConfigurationIdentifier(std::string_view identifier) {
    return isValidToken(identifier, 64);
}

// Read, save and delete must all look up by these same attributes; if one of them used a different
// set, it could miss an item another had stored.
platform::KeychainGenericPasswordQuery ExternalPowerMQTTKeychainStore::baseQuery(std::string_view identifier) {
    return platform::KeychainGenericPasswordQuery{.service = std::string(service),
                                                  .account = std::string(identifier),
                                                  .synchronizable = false,
                                                  .useDataProtectionKeychain = true};
}

Bytes ExternalPowerMQTTKeychainStore::readSecret(std::string_view identifier) const {
    checkIdentifier(identifier);
    std::optional<Bytes> data;
    platform::KeychainStatus status = keychain_->copyData(baseQuery(identifier), data);
    if (status == MQTTKeychainStatus::itemNotFound) throw ExternalPowerMQTTKeychainError(KeychainCase::notFound);
    if (status != MQTTKeychainStatus::success) throw ExternalPowerMQTTKeychainError::unexpectedStatus(status);
    // A success status alone is not enough: absent, empty or oversized data is refused before the
    // dereference below.
    if (!data || data->empty() || data->size() > maximumSecretBytes) throw ExternalPowerMQTTKeychainError(KeychainCase::invalidData);
    return std::move(*data);
}

void ExternalPowerMQTTKeychainStore::saveSecret(const Bytes& secret, std::string_view identifier) const {
    checkIdentifier(identifier);
    // The same size bounds as in readSecret, so a stored secret cannot later fail there because of
    // its length. 1024 bytes pass, 1025 do not.
    if (secret.empty() || secret.size() > maximumSecretBytes) throw ExternalPowerMQTTKeychainError(KeychainCase::emptySecret);
    platform::KeychainGenericPasswordQuery query = baseQuery(identifier);
    // Updating first replaces an existing item in place; only itemNotFound leads on to the add,
    // and any other failure stops here so that it is not hidden by a second call.
    platform::KeychainStatus status = keychain_->updateData(query, secret);
    if (status == MQTTKeychainStatus::success) return;
    if (status != MQTTKeychainStatus::itemNotFound) throw ExternalPowerMQTTKeychainError::unexpectedStatus(status);
    status = keychain_->add(query, secret, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status != MQTTKeychainStatus::success) throw ExternalPowerMQTTKeychainError::unexpectedStatus(status);
}

void ExternalPowerMQTTKeychainStore::deleteSecret(std::string_view identifier) const {
    checkIdentifier(identifier);
    platform::KeychainStatus status = keychain_->remove(baseQuery(identifier));
    // A missing item counts as deleted, so a delete can be repeated.
    if (status != MQTTKeychainStatus::success && status != MQTTKeychainStatus::itemNotFound) {
        throw ExternalPowerMQTTKeychainError::unexpectedStatus(status);
    }
}

}  // namespace zolvat
