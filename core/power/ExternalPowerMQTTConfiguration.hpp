#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/CaseError.hpp"
#include "base/Coding.hpp"
#include "base/EnumText.hpp"
#include "core/power/ExternalPowerMQTTPayloadDecoder.hpp"

namespace zolvat {

enum class ExternalPowerMQTTMinimumTLSVersion { tls12, tls13 };
ZOLVAT_DECLARE_ENUM_TEXT(ExternalPowerMQTTMinimumTLSVersion)

// The MQTT connection the meter's readings arrive over. Built without checks; the policy decides
// whether it is usable. The broker password is not part of it: the keychain keeps it under
// `identifier`.
struct ExternalPowerMQTTConfiguration {
    std::string identifier;
    std::string brokerHost;
    std::uint16_t brokerPort = 8883;
    std::string clientIdentifier;
    std::optional<std::string> username;
    ExternalPowerMQTTSource source;
    ExternalPowerMQTTMinimumTLSVersion minimumTLSVersion = ExternalPowerMQTTMinimumTLSVersion::tls12;
    std::uint16_t keepAliveSeconds = 60;

    bool operator==(const ExternalPowerMQTTConfiguration&) const = default;
};

class ExternalPowerMQTTConfigurationError : public CaseError<ExternalPowerMQTTConfigurationError> {
public:
    ZOLVAT_ERROR_CASES(invalidIdentifier, invalidHost, invalidPort, invalidClientIdentifier, invalidUsername,
                       invalidSource, invalidKeepAlive)
    static constexpr std::string_view textPrefix = "ExternalPowerMQTTConfigurationError.";
    using CaseError::CaseError;
};

namespace ExternalPowerMQTTConfigurationPolicy {
// Throws the first ExternalPowerMQTTConfigurationError of: identifier, host, port, client
// identifier, user name, keep-alive, then the source (its topic through the SUBSCRIBE encoder,
// then a probe reading through the payload decoder).
void validate(const ExternalPowerMQTTConfiguration& configuration);
}  // namespace ExternalPowerMQTTConfigurationPolicy

struct ExternalPowerMQTTConfigurationArchive {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    ExternalPowerMQTTConfiguration configuration;
    bool isEnabled = false;  // connect with it when the application starts

    bool operator==(const ExternalPowerMQTTConfigurationArchive&) const = default;
};

class ExternalPowerMQTTConfigurationStoreError : public CaseError<ExternalPowerMQTTConfigurationStoreError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedSchema, readBackFailed)
    static constexpr std::string_view textPrefix = "ExternalPowerMQTTConfigurationStoreError.";
    using CaseError::CaseError;
    static ExternalPowerMQTTConfigurationStoreError unsupportedSchema(std::int64_t version) { return {Case::unsupportedSchema, version}; }
    // The version found, for `unsupportedSchema`.
    std::int64_t schemaVersion() const { return caseNumber(); }
};

// "external-power-mqtt.json": no cache, no size bound, unknown keys ignored; a file that cannot be
// read stays where it is and the caller decides what to report.
struct ExternalPowerMQTTConfigurationStore {
    // Far above any valid configuration; a larger file is moved aside unread.
    static constexpr std::size_t maximumFileBytes = 1u << 20;

    std::filesystem::path fileURL;

    // Nothing when there is no file. Throws the store's and the policy's errors, DecodingError and
    // the platform's read errors unchanged (Files::DocumentTooLargeError above maximumFileBytes).
    std::optional<ExternalPowerMQTTConfigurationArchive> load() const;
    // Validates, writes atomically (pretty-printed, sorted keys) and compares what it reads back.
    void save(const ExternalPowerMQTTConfigurationArchive& archive) const;
};

ZOLVAT_DECLARE_CODING(ExternalPowerMQTTMinimumTLSVersion)
ZOLVAT_DECLARE_CODING(ExternalPowerMQTTConfiguration)
ZOLVAT_DECLARE_CODING(ExternalPowerMQTTConfigurationArchive)

}  // namespace zolvat
