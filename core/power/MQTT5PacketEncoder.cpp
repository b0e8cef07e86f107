/*
 * Builds complete MQTT 5 control packets for a client that publishes and subscribes at QoS 1. Each
 * packet function checks its arguments, collects the body with the append primitives and passes it
 * to controlPacket, which puts the type byte and the length in front. The body has to be finished
 * first, because its size decides how many bytes the length takes. The decoder shares the packet
 * size limit declared here.
 */
#include "core/power/MQTT5PacketEncoder.hpp"

#include "base/Unicode.hpp"
#include "core/power/TokenCharacters.hpp"

namespace zolvat::MQTT5PacketEncoder {

namespace {
using EncoderCase = MQTT5CodecError::Case;

// Every failed rule ends in the same invalidConfiguration. The later groups run only while the
// options are still valid, and absent optional parts are skipped.
void checkConnectOptions(const MQTT5ConnectOptions& options) {
    // The minimum of 15 also excludes 0, which in MQTT switches keep-alive off.
    bool valid = isValidToken(options.clientIdentifier, 64) && options.keepAliveSeconds >= 15 &&
                 options.maximumPacketBytes >= 1024 && options.maximumPacketBytes <= 65'536;
    if (valid && options.username) {
        const std::string& name = *options.username;
        valid = !name.empty() && name.size() <= 256 && name.find('\0') == std::string::npos;
    }
    // A password without a user name is refused, although MQTT 5 itself would allow it.
    if (valid && options.password) {
        valid = !options.password->empty() && options.password->size() <= 1024 && options.username.has_value();
    }
    if (valid && options.will) {
        valid = isValidTopic(options.will->topic) && options.will->payload.size() <= maximumPublishPayloadBytes &&
                options.will->messageExpirySeconds >= 1 &&
                options.will->messageExpirySeconds <= maximumMessageExpirySeconds;
    }
    if (!valid) throw MQTT5CodecError(EncoderCase::invalidConfiguration);
}
}  // namespace

void appendUInt16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Shifts of 24, 16, 8 and 0 put the high byte first: 2,592,000 becomes 00 27 8D 00.
void appendUInt32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendString(Bytes& out, std::string_view text) {
    // A string on the wire must be well-formed UTF-8 without NUL, or the broker ends the session.
    if (text.size() >= 65'536 || text.find('\0') != std::string_view::npos || !Unicode::isValidUTF8(text)) {
        throw MQTT5CodecError(EncoderCase::invalidUTF8);
    }
    // The prefix counts bytes, not characters, and the check above keeps it within 16 bits. "MQTT"
    // becomes 00 04 4D 51 54 54.
    appendUInt16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Unlike appendString this does not look at the content, so a password or will payload may hold
// zero bytes and need not be UTF-8.
void appendBinary(Bytes& out, const Bytes& data) {
    if (data.size() >= 65'536) throw MQTT5CodecError(EncoderCase::invalidConfiguration);
    appendUInt16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// Writes seven bits per byte, lowest first, with the top bit set while more follow. 321 is 2 * 128
// + 65, so it becomes C1 02. Zero still needs one byte, hence the do loop; values below 2^28 fit
// in four.
Bytes encodeVariableByteInteger(std::uint32_t value) {
    if (value >= (1u << 28)) throw MQTT5CodecError(EncoderCase::packetTooLarge);
    Bytes out;
    do {
        std::uint8_t byte = value % 128;
        value /= 128;
        if (value > 0) byte |= 0x80;
        out.push_back(byte);
    } while (value > 0);
    return out;
}

Bytes controlPacket(std::uint8_t firstByte, const Bytes& body) {
    // Must precede the cast below, which would cut a larger size down to 32 bits and announce a
    // wrong length.
    if (body.size() >= (1u << 28)) throw MQTT5CodecError(EncoderCase::packetTooLarge);
    Bytes length = encodeVariableByteInteger(static_cast<std::uint32_t>(body.size()));
    Bytes packet;
    packet.reserve(1 + length.size() + body.size());
    packet.push_back(firstByte);
    packet.insert(packet.end(), length.begin(), length.end());
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

Bytes connect(const MQTT5ConnectOptions& options) {
    checkConnectOptions(options);
    Bytes body;
    appendString(body, "MQTT");
    body.push_back(5);
    // The flags announce which optional fields follow, so each bit must agree with an append
    // further down. A mismatch would make the broker read one field as another.
    std::uint8_t flags = 0x02;  // clean start
    if (options.will) {
        flags |= 0x04 | 0x08;  // a will, at QoS 1
        if (options.will->retained) flags |= 0x20;
    }
    if (options.username) flags |= 0x80;
    if (options.password) flags |= 0x40;
    body.push_back(flags);
    appendUInt16(body, options.keepAliveSeconds);
    // Length of the connect properties: 5 + 3 + 5 + 2 = 15 bytes, counting each identifier with
    // its value. Adding or removing a property means changing this number.
    body.push_back(0x0F);
    body.push_back(0x11);  // session expiry 0: the session ends with the connection
    appendUInt32(body, 0);
    body.push_back(0x21);  // receive maximum 1: one unacknowledged publication towards us at a time
    appendUInt16(body, 1);
    // Maximum packet size, the largest packet the broker may send to this client.
    body.push_back(0x27);
    appendUInt32(body, options.maximumPacketBytes);
    body.push_back(0x17);  // no problem information
    body.push_back(0);
    // From here the order is fixed by MQTT: client identifier, will, user name, password.
    appendString(body, options.clientIdentifier);
    if (options.will) {
        body.push_back(5);  // will properties: the message expiry alone, so it is published at once
        body.push_back(0x02);
        appendUInt32(body, options.will->messageExpirySeconds);
        appendString(body, options.will->topic);
        appendBinary(body, options.will->payload);
    }
    if (options.username) appendString(body, *options.username);
    if (options.password) appendBinary(body, *options.password);
    return controlPacket(0x10, body);
}

Bytes subscribe(std::string_view topicFilter, std::uint16_t packetIdentifier) {
    if (packetIdentifier == 0) throw MQTT5CodecError(EncoderCase::invalidPacketIdentifier);
    if (!isValidTopic(topicFilter)) throw MQTT5CodecError(EncoderCase::invalidTopic);
    Bytes body;
    appendUInt16(body, packetIdentifier);
    // An empty property block; its length byte is required even so.
    body.push_back(0);
    appendString(body, topicFilter);
    body.push_back(0x01);  // maximum QoS 1; retained messages are delivered on subscription
    // MQTT fixes the low four bits of a subscribe packet at 2.
    return controlPacket(0x82, body);
}

Bytes publish(std::string_view topic, std::uint16_t packetIdentifier, const Bytes& payload, bool retained,
              std::uint32_t messageExpirySeconds) {
    // Zero is not a valid identifier for a QoS 1 publication, and the acknowledgement refers back
    // to this number.
    if (packetIdentifier == 0) throw MQTT5CodecError(EncoderCase::invalidPacketIdentifier);
    if (!isValidTopic(topic)) throw MQTT5CodecError(EncoderCase::invalidTopic);
    if (payload.size() > maximumPublishPayloadBytes) throw MQTT5CodecError(EncoderCase::invalidConfiguration);
    if (messageExpirySeconds < 1 || messageExpirySeconds > maximumMessageExpirySeconds) {
        throw MQTT5CodecError(EncoderCase::invalidConfiguration);
    }
    Bytes body;
    appendString(body, topic);
    appendUInt16(body, packetIdentifier);
    // Property length: one identifier byte and the four bytes of the expiry.
    body.push_back(5);
    body.push_back(0x02);
    appendUInt32(body, messageExpirySeconds);
    // The payload has no length of its own and runs to the end of the packet, so nothing may be
    // appended after it.
    body.insert(body.end(), payload.begin(), payload.end());
    // 0x32 is a publication at QoS 1, and 0x33 adds the retain bit. The duplicate bit, 0x08, stays
    // clear.
    Bytes packet = controlPacket(retained ? 0x33 : 0x32, body);
    // Bounds the whole packet. Around a payload of 4096 bytes the framing takes 13 more, which
    // leaves 4083 for the topic.
    if (packet.size() > maximumPacketBytes) throw MQTT5CodecError(EncoderCase::packetTooLarge);
    return packet;
}

Bytes publishAcknowledgement(std::uint16_t packetIdentifier, std::uint8_t reasonCode) {
    if (packetIdentifier == 0) throw MQTT5CodecError(EncoderCase::invalidPacketIdentifier);
    Bytes body;
    appendUInt16(body, packetIdentifier);
    // MQTT lets a reason of 0 be left out. Identifier 7 gives 40 02 00 07, while a reason of 0x80
    // gives 40 04 00 07 80 00, the last byte being an empty property block.
    if (reasonCode != 0) {
        body.push_back(reasonCode);
        body.push_back(0);
    }
    return controlPacket(0x40, body);
}

const Bytes& pingRequest() {
    static const Bytes packet{0xC0, 0x00};
    return packet;
}

const Bytes& disconnect() {
    static const Bytes packet{0xE0, 0x00};
    return packet;
}

const Bytes& disconnectWithWill() {
    static const Bytes packet{0xE0, 0x01, 0x04};
    return packet;
}

}  // namespace zolvat::MQTT5PacketEncoder
