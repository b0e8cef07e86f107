/*
 * Cuts a byte stream that arrives in arbitrary chunks into whole MQTT packets and decodes them.
 * The append method buffers the bytes, finds each frame by its length field and hands the body to
 * decodePacket, which picks a decoder by type; the decoders read through a bounds-checked cursor.
 * Broken framing or content throws, whereas a publication that is readable but not acceptable
 * comes back as a refusedPublish. A throw also discards the packets already decoded in the same
 * call, so a caller cannot carry on as if nothing were lost.
 */
#include "core/power/MQTT5PacketStreamDecoder.hpp"

#include <optional>
#include <string>

#include "base/Unicode.hpp"
#include "core/power/MQTT5PacketEncoder.hpp"

namespace zolvat {

namespace {
using StreamCase = MQTT5CodecError::Case;

// Being noreturn lets a function with a result end in this call, as variableByteInteger does.
[[noreturn]] void failStream(StreamCase kind) { throw MQTT5CodecError(kind); }

// Reads a body front to back; every read past the end is a malformed packet.
class PacketCursor {
public:
    // The cursor does not own the bytes, so the frame must outlive it. Copies advance
    // independently of each other.
    PacketCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return offset_ == size_; }
    std::size_t remaining() const { return size_ - offset_; }

    std::uint8_t byte() {
        need(1);
        return data_[offset_++];
    }
    std::uint16_t uint16() {
        need(2);
        std::uint16_t value = static_cast<std::uint16_t>((data_[offset_] << 8) | data_[offset_ + 1]);
        offset_ += 2;
        return value;
    }
    std::uint32_t uint32() {
        need(4);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | data_[offset_ + i];
        offset_ += 4;
        return value;
    }
    // The inverse of encodeVariableByteInteger: C1 02 gives 65 + (2 << 7) = 321. A fourth byte
    // that still has its top bit set is malformed.
    std::uint32_t variableByteInteger() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = byte();
            value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) return value;
        }
        failStream(StreamCase::malformedPacket);
    }
    void skip(std::size_t count) {
        need(count);
        offset_ += count;
    }
    std::string string() {
        std::uint16_t length = uint16();
        // Must come before the text is built, since the length is the sender's claim and may
        // exceed what the body holds.
        need(length);
        std::string text(reinterpret_cast<const char*>(data_ + offset_), length);
        offset_ += length;
        if (text.find('\0') != std::string::npos || !Unicode::isValidUTF8(text)) failStream(StreamCase::invalidUTF8);
        return text;
    }
    void skipBinary() { skip(uint16()); }
    // A property block: its length, then that many bytes, which must be present.
    PacketCursor propertyBlock() {
        // The block gets a cursor with its own end, so a property cannot read on into the payload.
        // This cursor moves past the block whether or not the caller looks inside.
        std::uint32_t length = variableByteInteger();
        need(length);
        PacketCursor block(data_ + offset_, length);
        offset_ += length;
        return block;
    }
    Bytes rest() {
        Bytes out(data_ + offset_, data_ + size_);
        offset_ = size_;
        return out;
    }

private:
    // The offset never exceeds the size, so the subtraction cannot wrap, whereas adding a large
    // count to the offset could.
    void need(std::size_t count) const {
        if (count > size_ - offset_) failStream(StreamCase::malformedPacket);
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// The smallest body is flags, reason and a property length of 0. Only bit 0 of the flags, session
// present, may be set. The reason is passed on without judging it, so a refused connection decodes
// normally.
MQTT5ConnAck decodeConnAck(PacketCursor body) {
    if (body.remaining() < 3) failStream(StreamCase::malformedPacket);
    std::uint8_t flags = body.byte();
    if (flags > 1) failStream(StreamCase::malformedPacket);
    std::uint8_t reason = body.byte();
    body.propertyBlock();
    if (!body.atEnd()) failStream(StreamCase::malformedPacket);
    return MQTT5ConnAck{flags == 1, reason};
}

// Whatever follows the properties is the list of reason codes, one per requested filter, so it
// must not be empty.
MQTT5SubAck decodeSubAck(PacketCursor body) {
    std::uint16_t identifier = body.uint16();
    if (identifier == 0) failStream(StreamCase::invalidPacketIdentifier);
    body.propertyBlock();
    Bytes codes = body.rest();
    if (codes.empty()) failStream(StreamCase::malformedPacket);
    return MQTT5SubAck{identifier, std::vector<std::uint8_t>(codes.begin(), codes.end())};
}

// Accepts three forms: the identifier alone, which means reason 0, the identifier with a reason,
// and both followed by a property block. That covers both forms publishAcknowledgement writes.
MQTT5PubAck decodePubAck(PacketCursor body) {
    std::uint16_t identifier = body.uint16();
    if (identifier == 0) failStream(StreamCase::invalidPacketIdentifier);
    if (body.atEnd()) return MQTT5PubAck{identifier, 0};
    std::uint8_t reason = body.byte();
    if (body.atEnd()) return MQTT5PubAck{identifier, reason};
    body.propertyBlock();
    if (!body.atEnd()) failStream(StreamCase::malformedPacket);
    return MQTT5PubAck{identifier, reason};
}

// An empty body is the short form of reason 0, a normal disconnection.
std::uint8_t decodeDisconnect(PacketCursor body) {
    if (body.atEnd()) return 0;
    std::uint8_t reason = body.byte();
    if (body.atEnd()) return reason;
    body.propertyBlock();
    if (!body.atEnd()) failStream(StreamCase::malformedPacket);
    return reason;
}

MQTT5InboundPacket decodePublish(std::uint8_t firstByte, PacketCursor body) {
    // Bits 1 and 2 of the first byte: 0x32 and 0x33 both give 1.
    const int qos = (firstByte >> 1) & 0x03;
    // A QoS 0 publication is framed like any other and needs no answer: it is a refused reading,
    // not a broken stream. QoS 2 is never granted to our QoS 1 subscription.
    if (qos == 0) return {MQTT5InboundPacket::refusedPublish{std::nullopt, StreamCase::unsupportedQoS}};
    if (qos != 1) failStream(StreamCase::unsupportedQoS);
    MQTT5Publish publish;
    publish.topic = body.string();
    // An empty name is how MQTT sends a publication by topic alias alone, which cannot be matched
    // to a topic here.
    if (publish.topic.empty()) failStream(StreamCase::invalidTopic);
    publish.packetIdentifier = body.uint16();
    if (publish.packetIdentifier == 0) failStream(StreamCase::invalidPacketIdentifier);
    // Prepared only once the identifier is known, because acknowledging the refused publication
    // needs it.
    const auto withoutExpiry = MQTT5InboundPacket::refusedPublish{publish.packetIdentifier, StreamCase::missingMessageExpiry};
    PacketCursor properties = body.propertyBlock();
    if (properties.atEnd()) return {withoutExpiry};
    std::optional<std::uint32_t> expiry;
    // Ignored properties must still be read, as the size of each value depends on its identifier.
    // For the same reason an unknown identifier fails the stream: its value cannot be skipped.
    while (!properties.atEnd()) {
        switch (properties.variableByteInteger()) {
            case 0x01: properties.skip(1); break;
            case 0x02:
                // Only the expiry is checked for repeats; the values of the other properties are
                // not kept.
                if (expiry) failStream(StreamCase::duplicateProperty);
                expiry = properties.uint32();
                break;
            case 0x03:
            // Read as strings rather than skipped, so invalid UTF-8 is refused even in a value
            // that is not used.
            case 0x08: properties.string(); break;
            case 0x09: properties.skipBinary(); break;
            case 0x0B: properties.variableByteInteger(); break;
            case 0x23: properties.skip(2); break;  // aliases are never resolved: the topic name counts
            case 0x26:
                properties.string();
                properties.string();
                break;
            default: failStream(StreamCase::invalidProperty);
        }
    }
    if (!expiry) return {withoutExpiry};
    publish.messageExpirySeconds = *expiry;
    // May be empty, which is a valid publication. Its size is bounded only by the frame limit in
    // append.
    publish.payload = body.rest();
    publish.duplicate = (firstByte & 0x08) != 0;
    publish.retained = (firstByte & 0x01) != 0;
    return {MQTT5InboundPacket::publish{std::move(publish)}};
}

// For types other than publish the whole first byte is compared, since MQTT fixes their low four
// bits at 0. In a publication those bits hold the duplicate, QoS and retain flags.
MQTT5InboundPacket decodePacket(std::uint8_t firstByte, PacketCursor body) {
    std::uint8_t type = firstByte >> 4;
    switch (type) {
        case 2:
            if (firstByte != 0x20) failStream(StreamCase::malformedPacket);
            return {MQTT5InboundPacket::connAck{decodeConnAck(body)}};
        case 3: return decodePublish(firstByte, body);
        case 4:
            if (firstByte != 0x40) failStream(StreamCase::malformedPacket);
            return {MQTT5InboundPacket::pubAck{decodePubAck(body)}};
        case 9:
            if (firstByte != 0x90) failStream(StreamCase::malformedPacket);
            return {MQTT5InboundPacket::subAck{decodeSubAck(body)}};
        case 13:
            if (firstByte != 0xD0 || !body.atEnd()) failStream(StreamCase::malformedPacket);
            return {MQTT5InboundPacket::pingResponse{}};
        case 14:
            if (firstByte != 0xE0) failStream(StreamCase::malformedPacket);
            return {MQTT5InboundPacket::disconnect{decodeDisconnect(body)}};
        default: throw MQTT5CodecError::unsupportedPacketType(type);
    }
}
}  // namespace

std::vector<MQTT5InboundPacket> MQTT5PacketStreamDecoder::append(const Bytes& chunk) {
    // Checked before anything is inserted, so the buffer is unchanged when this throws. The limit
    // covers leftover bytes and the new chunk together, even if the chunk would complete packets.
    if (buffer.size() + chunk.size() > maximumBufferedBytes) failStream(StreamCase::bufferLimitExceeded);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    std::vector<MQTT5InboundPacket> packets;
    // Two bytes are the shortest packet, such as the ping response D0 00. One chunk may complete
    // several packets or none.
    while (buffer.size() >= 2) {
        std::size_t remainingLength = 0;
        std::size_t lengthBytes = 0;
        bool complete = false;
        // Decoded here without the cursor, because running out of bytes means waiting for more and
        // not a malformed packet.
        for (std::size_t i = 0; i < 4 && 1 + i < buffer.size(); ++i) {
            std::uint8_t b = buffer[1 + i];
            remainingLength |= static_cast<std::size_t>(b & 0x7F) << (7 * i);
            lengthBytes = i + 1;
            if ((b & 0x80) == 0) {
                complete = true;
                break;
            }
            if (i == 3) failStream(StreamCase::malformedPacket);
        }
        // The bytes stay in the buffer, and the next call reads the length again from the start.
        if (!complete) break;
        // For 40 02 00 07 this is 1 + 1 + 2 = 4.
        std::size_t total = 1 + lengthBytes + remainingLength;
        // Tested before waiting for the body, so an oversized packet is refused as soon as its
        // length is known.
        if (total > MQTT5PacketEncoder::maximumPacketBytes) failStream(StreamCase::packetTooLarge);
        if (buffer.size() < total) break;
        Bytes frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
        // The frame leaves the buffer before it is decoded, so it is gone even if decoding throws.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total));
        packets.push_back(decodePacket(frame[0], PacketCursor(frame.data() + 1 + lengthBytes, remainingLength)));
    }
    return packets;
}

}  // namespace zolvat
