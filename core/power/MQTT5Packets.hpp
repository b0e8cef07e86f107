#pragma once

// The MQTT 5 subset the system speaks to its one broker: the records both directions share and
// the codec's one error type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/CaseError.hpp"

namespace zolvat {

class MQTT5CodecError : public CaseError<MQTT5CodecError> {
public:
    ZOLVAT_ERROR_CASES(unsupportedPacketType, malformedPacket, packetTooLarge, bufferLimitExceeded, unsupportedQoS,
                       invalidPacketIdentifier, invalidUTF8, invalidTopic, invalidProperty, duplicateProperty,
                       missingMessageExpiry, invalidConfiguration)
    static constexpr std::string_view textPrefix = "MQTT5CodecError.";
    using CaseError::CaseError;
    static MQTT5CodecError unsupportedPacketType(std::uint8_t type) { return {Case::unsupportedPacketType, type}; }
    // The refused packet type (0-15) of `unsupportedPacketType`; 0 for the other cases.
    std::uint8_t packetType() const { return caseNumber(); }
};

// What the broker publishes for this client when its connection dies without a normal
// DISCONNECT (or ends with one asking for it): at QoS 1, at once, with a message expiry like
// every publication of the subset.
struct MQTT5Will {
    std::string topic;
    Bytes payload;
    bool retained = false;
    std::uint32_t messageExpirySeconds = 1;

    bool operator==(const MQTT5Will&) const = default;
};

struct MQTT5ConnectOptions {
    std::string clientIdentifier;
    std::optional<std::string> username;
    std::optional<Bytes> password;
    std::uint16_t keepAliveSeconds = 60;
    std::uint32_t maximumPacketBytes = 8192;
    std::optional<MQTT5Will> will;

    bool operator==(const MQTT5ConnectOptions&) const = default;
};

struct MQTT5ConnAck {
    bool sessionPresent = false;
    std::uint8_t reasonCode = 0;
    bool operator==(const MQTT5ConnAck&) const = default;
};

struct MQTT5SubAck {
    std::uint16_t packetIdentifier = 0;
    std::vector<std::uint8_t> reasonCodes;
    bool operator==(const MQTT5SubAck&) const = default;
};

struct MQTT5PubAck {
    std::uint16_t packetIdentifier = 0;
    std::uint8_t reasonCode = 0;
    bool operator==(const MQTT5PubAck&) const = default;
};

// An inbound QoS 1 publication.
struct MQTT5Publish {
    std::string topic;
    std::uint16_t packetIdentifier = 0;
    bool duplicate = false;
    bool retained = false;
    std::uint32_t messageExpirySeconds = 0;
    Bytes payload;
    bool operator==(const MQTT5Publish&) const = default;
};

struct MQTT5InboundPacket {
    struct connAck {
        MQTT5ConnAck _0;
        bool operator==(const connAck&) const = default;
    };
    struct subAck {
        MQTT5SubAck _0;
        bool operator==(const subAck&) const = default;
    };
    struct pubAck {
        MQTT5PubAck _0;
        bool operator==(const pubAck&) const = default;
    };
    struct publish {
        MQTT5Publish _0;
        bool operator==(const publish&) const = default;
    };
    struct disconnect {
        std::uint8_t reasonCode = 0;
        bool operator==(const disconnect&) const = default;
    };
    struct pingResponse {
        bool operator==(const pingResponse&) const = default;
    };
    // A well-framed publication the subset does not take: at QoS 0 (no identifier, nothing to
    // acknowledge) or at QoS 1 without a message expiry. The stream stays usable; the reading is
    // refused for `reason` (unsupportedQoS or missingMessageExpiry).
    struct refusedPublish {
        std::optional<std::uint16_t> packetIdentifier;
        MQTT5CodecError::Case reason = MQTT5CodecError::Case::unsupportedQoS;
        bool operator==(const refusedPublish&) const = default;
    };

    std::variant<connAck, subAck, pubAck, publish, disconnect, pingResponse, refusedPublish> value;

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    bool operator==(const MQTT5InboundPacket&) const = default;
};

// The rule for topics the system sends and subscribes to: 1 to 256 bytes, unchanged by trimming
// white space and line breaks, not under "$SYS/", and no "+", "#" or NUL. Wildcards are never
// sent, so the one subscription is always to one exact topic.
bool isValidTopic(std::string_view topic);

}  // namespace zolvat
