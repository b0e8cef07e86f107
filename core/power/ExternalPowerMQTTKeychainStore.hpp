#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Error.hpp"
#include "platform/Keychain.hpp"

namespace zolvat {

class ExternalPowerMQTTKeychainError : public Error {
public:
    enum class Case { unexpectedStatus, invalidConfigurationIdentifier, emptySecret, notFound, invalidData };

    explicit ExternalPowerMQTTKeychainError(Case kind, platform::KeychainStatus status = 0);
    static ExternalPowerMQTTKeychainError unexpectedStatus(platform::KeychainStatus status) {
        return ExternalPowerMQTTKeychainError(Case::unexpectedStatus, status);
    }
    Case kind() const { return kind_; }
    platform::KeychainStatus status() const { return status_; }
    bool operator==(const ExternalPowerMQTTKeychainError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    Case kind_;
    platform::KeychainStatus status_;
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
