#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"
#include "platform/Keychain.hpp"

namespace zolvat {

class ExternalPowerMQTTKeychainError : public CaseError<ExternalPowerMQTTKeychainError> {
public:
    ZOLVAT_ERROR_CASES(unexpectedStatus, invalidConfigurationIdentifier, emptySecret, notFound, invalidData)
    static constexpr std::string_view textPrefix = "ExternalPowerMQTTKeychainError.";
    using CaseError::CaseError;
    static ExternalPowerMQTTKeychainError unexpectedStatus(platform::KeychainStatus status) { return {Case::unexpectedStatus, status}; }
    // The status, for `unexpectedStatus`.
    platform::KeychainStatus status() const { return caseNumber(); }
};

// The broker password of each MQTT configuration, one generic password per configuration
// identifier. The secret goes only to the caller: never into an error, a log line or a file of ours.
class ExternalPowerMQTTKeychainStore {
public:
    static constexpr std::string_view service = "com.mervadon.zolvat.external-power-mqtt";
    static constexpr std::size_t maximumSecretBytes = 1024;

    explicit ExternalPowerMQTTKeychainStore(platform::Keychain& keychain) : keychain_(&keychain) {}

    // 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_"; checked before every keychain call.
    static bool isValidConfigurationIdentifier(std::string_view identifier);
    static platform::KeychainGenericPasswordQuery baseQuery(std::string_view identifier);

    Bytes readSecret(std::string_view identifier) const;
    // Replaces the data of the existing item, or adds one readable after first unlock on this
    // device only.
    void saveSecret(const Bytes& secret, std::string_view identifier) const;
    // Deleting an item that is not there succeeds.
    void deleteSecret(std::string_view identifier) const;

private:
    platform::Keychain* keychain_;
};

}  // namespace zolvat
