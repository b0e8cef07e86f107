#pragma once

#include <cstdint>
#include <string_view>

#include "base/Bytes.hpp"
#include "core/power/MQTT5Packets.hpp"

namespace zolvat {

// Complete control packets of the system's MQTT 5 subset, ready to write; an encoder that throws
// MQTT5CodecError produces no bytes.
namespace MQTT5PacketEncoder {

Bytes connect(const MQTT5ConnectOptions& options);
Bytes subscribe(std::string_view topicFilter, std::uint16_t packetIdentifier);
Bytes publish(std::string_view topic, std::uint16_t packetIdentifier, const Bytes& payload, bool retained,
              std::uint32_t messageExpirySeconds);
Bytes publishAcknowledgement(std::uint16_t packetIdentifier, std::uint8_t reasonCode);
// C0 00 and E0 00, built once and shared.
const Bytes& pingRequest();
const Bytes& disconnect();
// E0 01 04: a normal end that asks the broker to publish the will all the same, for a client
// that is going away for good (its owner quits) rather than reconnecting.
const Bytes& disconnectWithWill();

// The primitives every packet is made of; big-endian throughout.
void appendUInt16(Bytes& out, std::uint16_t value);
void appendUInt32(Bytes& out, std::uint32_t value);
void appendString(Bytes& out, std::string_view text);
void appendBinary(Bytes& out, const Bytes& data);
Bytes encodeVariableByteInteger(std::uint32_t value);
Bytes controlPacket(std::uint8_t firstByte, const Bytes& body);

inline constexpr std::size_t maximumPacketBytes = 8192;
inline constexpr std::size_t maximumPublishPayloadBytes = 4096;
inline constexpr std::uint32_t maximumMessageExpirySeconds = 2'592'000;

}  // namespace MQTT5PacketEncoder

}  // namespace zolvat
