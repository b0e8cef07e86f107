/*
 * Checks, encodes and stores the settings of the MQTT connection that brings in power readings.
 * The policy's validate runs before a configuration is written and again after it is read, so load
 * and save apply the same rules. The Coding functions just translate to and from JSON fields and
 * do not call the policy. save ends by decoding the new file and comparing it with what it was
 * given. The store holds no copy in memory; the file is the state.
 */
#include "core/power/ExternalPowerMQTTConfiguration.hpp"

#include <array>
#include <limits>

#include "base/Files.hpp"
#include "base/RecordCoding.hpp"
#include "core/power/MQTT5PacketEncoder.hpp"
#include "core/power/TokenCharacters.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kTLSNames{"tls12", "tls13"};

// Reads the number at 64 bits and narrows it after the range check, so 70000 is reported as
// corrupt data instead of wrapping to 4464.
std::uint16_t decodeUInt16(const Decoder& decoder, std::string_view key) {
    std::int64_t value = decoder.decode<std::int64_t>(key);
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
        // The decode above has already succeeded, so the key is there and find can be
        // dereferenced. The nested Decoder exists to make the error carry the path of this key and
        // not that of its parent.
        Decoder(*decoder.value().find(key), decoder.options(), decoder.pathAppending(CodingKey::key(key)))
            .dataCorrupted("Number " + std::to_string(value) + " is out of range of UInt16.");
    }
    return static_cast<std::uint16_t>(value);
}

// Accepts 1 to 253 bytes from a fixed ASCII set. The colon, brackets and percent sign let IPv6
// literals such as [fe80::1%en0] through. Bytes above 127 are refused, so an internationalised
// name has to arrive in its ASCII form.
bool isValidHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char byte : host) {
        bool allowed = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '%' || byte == '-' || byte == '.' || byte == ':' || byte == '[' || byte == ']';
        if (!allowed) return false;
    }
    return true;
}

// A reading of the configured meter on the configured topic must be acceptable at all. The
// identifier goes in unescaped, so one that would need escaping makes the probe fail.
bool acceptsProbeReading(const ExternalPowerMQTTSource& source) {
    // The ingress gate decodes live payloads with the same decoder, so the decoder's demands on a
    // source need no second copy here. The reading itself is plain on purpose, with sequence 0 and
    // 0 W, so that a refusal comes down to the source.
    std::string probe = R"({"schema":1,"message_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","meter_id":")" +
                        source.meterIdentifier +
                        R"(","sequence":"0","captured_at":"2027-01-01T00:00:00Z","watts":0})";
    try {
        ExternalPowerMQTTPayloadDecoder::decode(bytesFromString(probe), source.topic, source,
                                                {MQTTPowerDeliveryQoS::atLeastOnce, false, 1});
        return true;
    } catch (const ExternalPowerMQTTIngressError&) {
        return false;
    }
}

std::string encodeConfigurationArchive(const ExternalPowerMQTTConfigurationArchive& archive) {
    return encodeJSON(archive, {}, JSONWriteOptions{.sortedKeys = true, .prettyPrinted = true, .escapeSlashes = true});
}

// Used by load and by the read-back in save. The version is looked at after decoding, so a file of
// another schema whose fields do not decode fails with a decoding error and not with
// unsupportedSchema.
ExternalPowerMQTTConfigurationArchive decodeCheckedConfigurationArchive(const std::filesystem::path& path) {
    Bytes bytes = Files::readStoredDocument(path, ExternalPowerMQTTConfigurationStore::maximumFileBytes);
    auto archive = decodeJSON<ExternalPowerMQTTConfigurationArchive>(stringFromBytes(bytes));
    if (archive.schemaVersion != ExternalPowerMQTTConfigurationArchive::currentSchemaVersion) {
        throw ExternalPowerMQTTConfigurationStoreError::unsupportedSchema(archive.schemaVersion);
    }
    ExternalPowerMQTTConfigurationPolicy::validate(archive.configuration);
    return archive;
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ExternalPowerMQTTMinimumTLSVersion, kTLSNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ExternalPowerMQTTMinimumTLSVersion)

void ExternalPowerMQTTConfigurationPolicy::validate(const ExternalPowerMQTTConfiguration& configuration) {
    using Case = ExternalPowerMQTTConfigurationError::Case;
    auto refuse = [](Case kind) { throw ExternalPowerMQTTConfigurationError(kind); };
    if (!isValidToken(configuration.identifier, 64)) refuse(Case::invalidIdentifier);
    if (!isValidHost(configuration.brokerHost)) refuse(Case::invalidHost);
    if (configuration.brokerPort == 0) refuse(Case::invalidPort);
    if (!isValidToken(configuration.clientIdentifier, 64)) refuse(Case::invalidClientIdentifier);
    // No user name is fine, but an empty one is refused. The limit of 256 counts bytes, and a NUL
    // is looked for explicitly because std::string can hold one.
    if (configuration.username) {
        const std::string& name = *configuration.username;
        if (name.empty() || name.size() > 256 || name.find('\0') != std::string::npos) refuse(Case::invalidUsername);
    }
    // Both ends are allowed. Zero, which in MQTT switches keep-alive off, falls below the range
    // and is refused.
    if (configuration.keepAliveSeconds < 15 || configuration.keepAliveSeconds > 600) refuse(Case::invalidKeepAlive);
    // The packet is thrown away; encoding it shows whether the topic can be subscribed to at all.
    // Only the codec's own error is turned into invalidSource.
    try {
        MQTT5PacketEncoder::subscribe(configuration.source.topic, 1);
    } catch (const MQTT5CodecError&) {
        refuse(Case::invalidSource);
    }
    if (!acceptsProbeReading(configuration.source)) refuse(Case::invalidSource);
}

// Port and keep-alive are widened to 64 bits to match decodeUInt16 on the way back. An absent user
// name leaves its key out, which decodeIfPresent turns back into nullopt.
void Coding<ExternalPowerMQTTConfiguration>::encode(Encoder& encoder, const ExternalPowerMQTTConfiguration& value) {
    encoder.encode("identifier", value.identifier);
    encoder.encode("brokerHost", value.brokerHost);
    encoder.encode("brokerPort", static_cast<std::int64_t>(value.brokerPort));
    encoder.encode("clientIdentifier", value.clientIdentifier);
    encoder.encodeIfPresent("username", value.username);
    encoder.encode("source", value.source);
    encoder.encode("minimumTLSVersion", value.minimumTLSVersion);
    encoder.encode("keepAliveSeconds", static_cast<std::int64_t>(value.keepAliveSeconds));
}

// Yields values that fit their types but are not yet validated: a port of 0 decodes here and is
// refused later by the policy.
ExternalPowerMQTTConfiguration Coding<ExternalPowerMQTTConfiguration>::decode(const Decoder& decoder) {
    ExternalPowerMQTTConfiguration configuration;
    configuration.identifier = decoder.decode<std::string>("identifier");
    configuration.brokerHost = decoder.decode<std::string>("brokerHost");
    configuration.brokerPort = decodeUInt16(decoder, "brokerPort");
    configuration.clientIdentifier = decoder.decode<std::string>("clientIdentifier");
    configuration.username = decoder.decodeIfPresent<std::string>("username");
    configuration.source = decoder.decode<ExternalPowerMQTTSource>("source");
    configuration.minimumTLSVersion = decoder.decode<ExternalPowerMQTTMinimumTLSVersion>("minimumTLSVersion");
    configuration.keepAliveSeconds = decodeUInt16(decoder, "keepAliveSeconds");
    return configuration;
}

namespace {
// One table serves both directions. A member added to the archive but not here would not be
// stored, and the comparison in save would then fail for values other than its default.
const auto kConfigurationArchiveFields = recordFields<ExternalPowerMQTTConfigurationArchive>(
    field("schemaVersion", &ExternalPowerMQTTConfigurationArchive::schemaVersion),
    field("configuration", &ExternalPowerMQTTConfigurationArchive::configuration),
    field("isEnabled", &ExternalPowerMQTTConfigurationArchive::isEnabled));
}

void Coding<ExternalPowerMQTTConfigurationArchive>::encode(Encoder& encoder,
                                                           const ExternalPowerMQTTConfigurationArchive& value) {
    kConfigurationArchiveFields.encode(encoder, value);
}

ExternalPowerMQTTConfigurationArchive Coding<ExternalPowerMQTTConfigurationArchive>::decode(const Decoder& decoder) {
    return kConfigurationArchiveFields.decode(decoder);
}

// nullopt stands for a missing file alone. A file that is there but unusable throws, so the caller
// can tell "never configured" from "damaged".
std::optional<ExternalPowerMQTTConfigurationArchive> ExternalPowerMQTTConfigurationStore::load() const {
    if (!Files::linkStatus(fileURL)) return std::nullopt;
    return decodeCheckedConfigurationArchive(fileURL);
}

// Version and policy are checked before the disk is touched, so a refused archive leaves the
// existing file as it was.
void ExternalPowerMQTTConfigurationStore::save(const ExternalPowerMQTTConfigurationArchive& archive) const {
    if (archive.schemaVersion != ExternalPowerMQTTConfigurationArchive::currentSchemaVersion) {
        throw ExternalPowerMQTTConfigurationStoreError::unsupportedSchema(archive.schemaVersion);
    }
    ExternalPowerMQTTConfigurationPolicy::validate(archive.configuration);
    Files::createOwnerOnlyDirectories(fileURL.parent_path());
    Files::writeAtomically(fileURL, encodeConfigurationArchive(archive));
    // Reports a file that is missing right after the write as a failed read-back; otherwise the
    // decoding step below would raise a plain read error.
    if (!Files::linkStatus(fileURL)) {
        throw ExternalPowerMQTTConfigurationStoreError(ExternalPowerMQTTConfigurationStoreError::Case::readBackFailed);
    }
    // Errors thrown while decoding pass through unchanged; readBackFailed here means the file
    // decoded well but holds something else. The write has already happened by then, so an
    // exception from this point does not mean that the former content is still in place.
    if (decodeCheckedConfigurationArchive(fileURL) != archive) {
        throw ExternalPowerMQTTConfigurationStoreError(ExternalPowerMQTTConfigurationStoreError::Case::readBackFailed);
    }
}

}  // namespace zolvat
