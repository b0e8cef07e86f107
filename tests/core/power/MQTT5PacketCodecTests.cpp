/*
 * Pins the wire format of a subset of MQTT 5 in both directions. Encoder tests compare whole
 * packets as hex and check which error case refuses input out of range; decoder tests feed hex to
 * a stream decoder and compare the packets that append returns. Refusals go through packetRefusal,
 * which turns a thrown codec error into a value that can be compared. The decoder keeps unfinished
 * bytes in its buffer between append calls, so the decode helper starts a fresh one each time,
 * while the framing test reuses one on purpose.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/Bytes.hpp"
#include "core/power/MQTT5PacketEncoder.hpp"
#include "core/power/MQTT5PacketStreamDecoder.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using PacketCase = MQTT5CodecError::Case;
using Packets = std::vector<MQTT5InboundPacket>;

// Spaces are dropped first, so the literals below can be grouped by field. The decoded result is
// dereferenced without a check, so the text must be valid hex with an even number of digits.
Bytes hex(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ') compact.push_back(c);
    }
    return *hexDecoded(compact);
}

// The result is nullopt when the call ends without a codec error, so the same helper also proves
// that a value on the limit is accepted.
std::optional<PacketCase> packetRefusal(const std::function<void()>& call) {
    return testing::thrownCase<MQTT5CodecError>(call);
}

// A valid baseline with no credentials and no will; tests change one field at a time so that a
// refusal can be traced to that field.
MQTT5ConnectOptions options(std::string clientIdentifier = "abc") {
    return MQTT5ConnectOptions{std::move(clientIdentifier), std::nullopt, std::nullopt, 60, 8192, std::nullopt};
}

TEST(MQTT5PacketEncoderTests, ConnectIsByteExactAndFlagsFollowCredentials) {
    // After the length 0x1f (31) come the protocol name, version 5, flags 0x02 (clean start) and
    // keep-alive 0x003c (60 s). The property block is 0x0f (15) bytes: session expiry 0, receive
    // maximum 1, maximum packet size 0x2000 (8192) and problem information 0. The client
    // identifier "abc" closes the packet with its two-byte length.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::connect(options())),
              "101f00044d5154540502003c0f1100000000210001270000200017000003616263");
    auto named = options();
    named.username = "u";
    // Byte 9 holds the connect flags: two header bytes, six for the protocol name and one for the
    // version come before it. 0x82 is the user name bit 0x80 plus clean start 0x02; a password
    // adds 0x40 and gives 0xC2.
    EXPECT_EQ(MQTT5PacketEncoder::connect(named)[9], 0x82);
    named.password = Bytes{'p'};
    Bytes packet = MQTT5PacketEncoder::connect(named);
    EXPECT_EQ(packet[9], 0xC2);
    // The payload ends with the user name and then the password, each behind a two-byte length:
    // 0001 75, 0001 70.
    EXPECT_EQ(hexEncoded(Bytes(packet.end() - 6, packet.end())), "000175000170");
}

// The will goes after the client identifier, with its message expiry as its one property, and
// before the credentials; its flags say QoS 1 and whether it is retained.
TEST(MQTT5PacketEncoderTests, ConnectCarriesAWillBetweenTheClientAndTheCredentials) {
    auto withWill = options();
    withWill.will = MQTT5Will{"a/b", bytesFromString("off"), true, 90};
    // The will adds 16 bytes, so the length grows from 0x1f to 0x2f: 6 for its properties (0x5a is
    // 90 s), 5 for the topic and 5 for the payload. Flags 0x2e are clean start 0x02, will 0x04,
    // QoS 1 0x08 and retain 0x20.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::connect(withWill)),
              "102f00044d515454052e003c0f110000000021000127000020001700000361626305020000005a"
              "0003612f6200036f6666");
    withWill.will->retained = false;
    withWill.username = "u";
    withWill.password = Bytes{'p'};
    Bytes packet = MQTT5PacketEncoder::connect(withWill);
    // 0xCE is user name 0x80, password 0x40, QoS 1 0x08, will 0x04 and clean start 0x02; the
    // retain bit 0x20 is gone.
    EXPECT_EQ(packet[9], 0xCE);
    // The last 22 bytes are the 16 of the will followed by the 6 of the credentials, which shows
    // their order.
    EXPECT_EQ(hexEncoded(Bytes(packet.end() - 22, packet.end())), "05020000005a0003612f6200036f6666000175000170");
    // Reason code 0x04 asks the broker to publish the will, which a normal disconnect would
    // discard.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::disconnectWithWill()), "e00104");
}

TEST(MQTT5PacketEncoderTests, ConnectRefusesOptionsOutOfBounds) {
    // Each edit breaks one rule of the baseline. The first sets a password without a user name;
    // the numeric ones sit one step past a limit, such as 14 s of keep-alive or 2'592'001 s (30
    // days and one second) of will expiry.
    std::vector<std::function<void(MQTT5ConnectOptions&)>> edits{
        [](auto& o) { o.password = Bytes{'p'}; },
        [](auto& o) { o.username = "u", o.password = Bytes{}; },
        [](auto& o) { o.username = "u", o.password = Bytes(1025, 'p'); },
        [](auto& o) { o.username = ""; },
        [](auto& o) { o.username = std::string(257, 'u'); },
        [](auto& o) { o.keepAliveSeconds = 14; },
        [](auto& o) { o.maximumPacketBytes = 1023; },
        [](auto& o) { o.maximumPacketBytes = 65'537; },
        [](auto& o) { o.clientIdentifier = std::string(65, 'c'); },
        [](auto& o) { o.clientIdentifier = "a.b"; },
        [](auto& o) { o.clientIdentifier = ""; },
        [](auto& o) { o.will = MQTT5Will{"a/#", {}, true, 90}; },
        [](auto& o) { o.will = MQTT5Will{"a/b", Bytes(4097, 'w'), true, 90}; },
        [](auto& o) { o.will = MQTT5Will{"a/b", {}, true, 0}; },
        [](auto& o) { o.will = MQTT5Will{"a/b", {}, true, 2'592'001}; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto o = options();
        edits[i](o);
        EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::connect(o); }), PacketCase::invalidConfiguration) << i;
    }
    // The counterpart of the edits above: the upper limits for identifier, credentials and packet
    // size together with the lowest keep-alive, 15 s, must pass in one packet.
    auto longest = options(std::string(64, 'c'));
    longest.username = std::string(256, 'u');
    longest.password = Bytes(1024, 'p');
    longest.maximumPacketBytes = 65'536;
    longest.keepAliveSeconds = 15;
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::connect(longest); }), std::nullopt);
}

TEST(MQTT5PacketEncoderTests, SubscribeAndTopicRule) {
    // After identifier 0001 comes an empty property block (00), then the topic and the options
    // byte 01, which asks for QoS 1 at most.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::subscribe("a/b", 1)), "82090001000003612f6201");
    // Wildcards, a leading space, control characters, the "$SYS/" prefix, an empty topic and 257
    // bytes are refused. The explicit length 3 keeps the NUL inside the string; a plain literal
    // would end at "a".
    for (const std::string& topic : std::vector<std::string>{"a/+", "a/#", " a", "a\n", "$SYS/x", "", std::string(257, 't'), std::string("a\0b", 3)}) {
        EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::subscribe(topic, 1); }), PacketCase::invalidTopic) << topic;
    }
    // The near misses: the reserved prefix is matched with its case and its slash, a space inside
    // a topic is fine, and 256 bytes is still allowed.
    for (const std::string& topic : std::vector<std::string>{"$sys/x", "$SYS", std::string(256, 't'), "zolvat/meter 1"}) {
        EXPECT_TRUE(isValidTopic(topic)) << topic;
    }
    // Zero is not a valid packet identifier in MQTT.
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::subscribe("a/b", 0); }), PacketCase::invalidPacketIdentifier);
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::subscribe("a/\xff", 1); }), PacketCase::invalidUTF8);
}

TEST(MQTT5PacketEncoderTests, PublishIsByteExactAndBounded) {
    Bytes braces{'{', '}'};
    // First byte 0x32 is PUBLISH at QoS 1. The 15 bytes after the length are topic (5), identifier
    // (2), property length (1), message expiry of 0x5a seconds (5) and the payload "{}" (2).
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::publish("a/b", 2, braces, false, 90)),
              "320f0003612f620002050200" "00005a7b7d");
    // Retain is the lowest bit of the first byte, so 0x32 becomes 0x33.
    EXPECT_EQ(MQTT5PacketEncoder::publish("a/b", 2, braces, true, 90)[0], 0x33);
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::publish("a/b", 2, braces, false, 0); }), PacketCase::invalidConfiguration);
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::publish("a/b", 2, braces, false, 2'592'001); }),
              PacketCase::invalidConfiguration);
    // Exactly 30 days is the longest expiry accepted; zero and one second more are refused above.
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::publish("a/b", 2, braces, false, 2'592'000); }), std::nullopt);
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::publish("a/b", 2, Bytes(4097, 'x'), false, 90); }),
              PacketCase::invalidConfiguration);
    // An empty payload is legal; sent with retain set, it clears the message the broker holds for
    // that topic.
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::publish("a/b", 2, Bytes{}, true, 60); }), std::nullopt);
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::publish("a/b", 0, braces, false, 90); }), PacketCase::invalidPacketIdentifier);
    EXPECT_EQ(packetRefusal([&] { MQTT5PacketEncoder::publish("a/#", 1, braces, false, 90); }), PacketCase::invalidTopic);
}

TEST(MQTT5PacketEncoderTests, SmallPacketsAndVariableLengths) {
    // Reason 0 may be left out, so success takes the two-byte form; another reason is followed by
    // an empty property block.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::publishAcknowledgement(5, 0)), "40020005");
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::publishAcknowledgement(5, 0x99)), "400400059900");
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::publishAcknowledgement(0, 0); }), PacketCase::invalidPacketIdentifier);
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::pingRequest()), "c000");
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::disconnect()), "e000");
    // Seven bits go in each byte, lowest group first, and the top bit means more follows. 128
    // therefore becomes 80 01, and 16'384 needs a third byte.
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::encodeVariableByteInteger(127)), "7f");
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::encodeVariableByteInteger(128)), "8001");
    EXPECT_EQ(hexEncoded(MQTT5PacketEncoder::encodeVariableByteInteger(16'384)), "808001");
    // Four bytes carry 28 bits, so 1 << 28 is the first value that does not fit.
    EXPECT_EQ(packetRefusal([] { MQTT5PacketEncoder::encodeVariableByteInteger(1u << 28); }), PacketCase::packetTooLarge);
}

// A new decoder for each call, so bytes left over from one text cannot change the result of the
// next.
std::vector<MQTT5InboundPacket> decode(std::string_view text) {
    MQTT5PacketStreamDecoder decoder;
    return decoder.append(hex(text));
}

// Wraps one expected packet in a list, so that a comparison with decode also proves that nothing
// else was decoded.
template <class C>
Packets one(C packet) { return Packets{MQTT5InboundPacket{std::move(packet)}}; }

std::optional<PacketCase> decodeRefusal(std::string_view text) {
    return packetRefusal([&] { decode(text); });
}

TEST(MQTT5PacketStreamDecoderTests, DecodesAcknowledgementsAndControlPackets) {
    EXPECT_EQ(decode("20 03 00 00 00"), one(MQTT5InboundPacket::connAck{{false, 0}}));
    // The low bit of the acknowledgement flags says the session is present; 0x87 is the reason
    // code, and the last byte is the empty property block.
    EXPECT_EQ(decode("20 03 01 87 00"), one(MQTT5InboundPacket::connAck{{true, 0x87}}));
    EXPECT_EQ(decode("D0 00"), one(MQTT5InboundPacket::pingResponse{}));
    EXPECT_EQ(decode("E0 00"), one(MQTT5InboundPacket::disconnect{0}));
    EXPECT_EQ(decode("E0 01 8E"), one(MQTT5InboundPacket::disconnect{0x8E}));
    // The property length may be missing after the reason code; both forms give the same
    // acknowledgement.
    EXPECT_EQ(decode("40 03 00 07 10"), one(MQTT5InboundPacket::pubAck{{7, 0x10}}));
    EXPECT_EQ(decode("40 04 00 07 10 00"), one(MQTT5InboundPacket::pubAck{{7, 0x10}}));
    EXPECT_EQ(decode("90 05 00 01 00 01 80"), one(MQTT5InboundPacket::subAck{{1, {0x01, 0x80}}}));

    struct Row {
        const char* bytes;
        PacketCase expected;
    };
    // The rows cover a missing property length, reserved flag bits, trailing bytes, zero
    // identifiers and a subscription acknowledgement with no reason codes. In the last two, four
    // FF bytes never end the length field, while FF 7F is a well-formed 127 + 127 * 128 = 16'383
    // and is refused for its size.
    for (Row row : {Row{"20 02 00 00", PacketCase::malformedPacket}, Row{"20 03 02 00 00", PacketCase::malformedPacket},
                    Row{"21 03 00 00 00", PacketCase::malformedPacket}, Row{"20 04 00 00 00 00", PacketCase::malformedPacket},
                    Row{"D0 01 00", PacketCase::malformedPacket}, Row{"40 02 00 00", PacketCase::invalidPacketIdentifier},
                    Row{"40 05 00 07 10 00 00", PacketCase::malformedPacket}, Row{"90 03 00 01 00", PacketCase::malformedPacket},
                    Row{"90 04 00 00 00 00", PacketCase::invalidPacketIdentifier}, Row{"92 04 00 01 00 00", PacketCase::malformedPacket},
                    Row{"30 FF FF FF FF", PacketCase::malformedPacket}, Row{"30 FF 7F", PacketCase::packetTooLarge}}) {
        EXPECT_EQ(decodeRefusal(row.bytes), row.expected) << row.bytes;
    }
    // The packet types the decoder does not take. The type sits in the high four bits of the first
    // byte, hence the shift.
    for (int type : {0, 1, 5, 6, 7, 8, 10, 11, 12, 15}) {
        MQTT5PacketStreamDecoder decoder;
        // The whole error is compared here, since packetRefusal would drop the type number it
        // carries.
        try {
            decoder.append(Bytes{static_cast<std::uint8_t>(type << 4), 0});
            ADD_FAILURE() << type;
        } catch (const MQTT5CodecError& error) {
            EXPECT_EQ(error, MQTT5CodecError::unsupportedPacketType(static_cast<std::uint8_t>(type)));
        }
    }
}

// A QoS 1 publication on a/b with identifier 9, the given properties and payload "{}".
std::string publication(std::string_view firstByte, std::string_view properties) {
    // The property length is written as a single byte, and so is the remaining length below. That
    // is a correct variable-length number only up to 127, so properties and body must stay short.
    std::string body = "0003612f62 0009 " + hexEncoded(Bytes{static_cast<std::uint8_t>(hex(properties).size())}) + " " +
                       std::string(properties) + " 7b7d";
    return std::string(firstByte) + " " + hexEncoded(Bytes{static_cast<std::uint8_t>(hex(body).size())}) + " " + body;
}

TEST(MQTT5PacketStreamDecoderTests, DecodesPublicationsAndRefusesOutsideTheSubset) {
    // 0x3B sets the duplicate bit 0x08, QoS 1 0x02 and retain 0x01. Of the properties, only the
    // expiry (02, 0x1E = 30 s) shows in the result; payload format, topic alias, user property and
    // subscription identifier are accepted and passed over.
    auto packets = decode(publication("3B", "01 01  23 00 04  02 00 00 00 1E  26 0001 6b 0001 76  0B 81 01"));
    ASSERT_EQ(packets.size(), 1u);
    const auto* publish = packets[0].as<MQTT5InboundPacket::publish>();
    ASSERT_NE(publish, nullptr);
    EXPECT_EQ(publish->_0, (MQTT5Publish{"a/b", 9, true, true, 30, Bytes{'{', '}'}}));

    struct Row {
        std::string bytes;
        PacketCase expected;
    };
    // 0x34 and 0x36 carry QoS 2 and 3, and property 18 does not belong in a publication. An empty
    // topic is refused even with an alias (23) beside it. The row with identifier 0 has no expiry
    // either, yet the identifier is what gets reported.
    for (const Row& row : {Row{publication("34", "02 00 00 00 1E"), PacketCase::unsupportedQoS},
                           Row{publication("36", "02 00 00 00 1E"), PacketCase::unsupportedQoS},
                           Row{publication("32", "02 00 00 00 1E 02 00 00 00 1E"), PacketCase::duplicateProperty},
                           Row{publication("32", "18 00 00 00 01 02 00 00 00 1E"), PacketCase::invalidProperty},
                           Row{"32 0D 0000 0009 08 23 0001 02 0000001E", PacketCase::invalidTopic},
                           Row{"32 0B 0001 00 0009 05 02 0000001E", PacketCase::invalidUTF8},
                           Row{"32 0B 0001 ff 0009 05 02 0000001E", PacketCase::invalidUTF8},
                           Row{"32 08 0003 612f62 0000 00", PacketCase::invalidPacketIdentifier},
                           Row{"32 09 0003 612f62 0009 05 02", PacketCase::malformedPacket}}) {
        EXPECT_EQ(decodeRefusal(row.bytes), row.expected) << row.bytes;
    }
}

// What any meter may send, at QoS 0 or without an expiry, is framed and handed on as a refused
// reading (with the identifier to answer, if it has one) and the stream goes on.
TEST(MQTT5PacketStreamDecoderTests, PublicationsOutsideTheSubsetAreRefusedReadingsNotBrokenStreams) {
    using Refused = MQTT5InboundPacket::refusedPublish;
    struct Row {
        std::string bytes;
        Refused expected;
    };
    // QoS 0 carries no identifier: "30 <length> 0003 a/b 00 {}".
    for (const Row& row : {Row{"30 08 0003612f62 00 7b7d", Refused{std::nullopt, PacketCase::unsupportedQoS}},
                           Row{"31 06 0003612f62 00", Refused{std::nullopt, PacketCase::unsupportedQoS}},
                           Row{publication("32", ""), Refused{9, PacketCase::missingMessageExpiry}},
                           Row{publication("32", "01 00"), Refused{9, PacketCase::missingMessageExpiry}}}) {
        MQTT5PacketStreamDecoder decoder;
        // The ping response behind the refused publication shows that its frame was consumed in
        // full; a wrong frame end would make these two bytes unreadable.
        const auto packets = decoder.append(hex(row.bytes + " D0 00"));
        ASSERT_EQ(packets.size(), 2u) << row.bytes;
        const auto* refused = packets[0].as<Refused>();
        ASSERT_NE(refused, nullptr) << row.bytes;
        EXPECT_EQ(*refused, row.expected) << row.bytes;
        EXPECT_NE(packets[1].as<MQTT5InboundPacket::pingResponse>(), nullptr) << row.bytes;
    }
}

TEST(MQTT5PacketStreamDecoderTests, FramesAcrossChunksAndKeepsBytesOnRefusal) {
    Bytes packet = hex(publication("32", "02 00 00 00 1E"));
    MQTT5PacketStreamDecoder decoder;
    // Fed byte by byte, the decoder returns nothing until the last byte arrives, then gives one
    // packet and leaves the buffer empty.
    for (std::size_t i = 0; i + 1 < packet.size(); ++i) EXPECT_TRUE(decoder.append(Bytes{packet[i]}).empty()) << i;
    EXPECT_EQ(decoder.append(Bytes{packet.back()}).size(), 1u);
    EXPECT_TRUE(decoder.buffer.empty());

    // Two full frames and the first byte of a third: both packets come back in order and E0 waits.
    // The acknowledgement without a reason byte reads as reason 0.
    auto both = decoder.append(hex("D0 00 40 02 00 05 E0"));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NE(both[0].as<MQTT5InboundPacket::pingResponse>(), nullptr);
    EXPECT_EQ(both[1].as<MQTT5InboundPacket::pubAck>()->_0, (MQTT5PubAck{5, 0}));
    EXPECT_EQ(decoder.buffer, hex("E0"));

    // A failing frame is consumed; the bytes after it stay for the next call.
    MQTT5PacketStreamDecoder failing;
    // The ping response before the failing frame is consumed too, although the throw means the
    // caller gets no packets from this call.
    EXPECT_EQ(packetRefusal([&] { failing.append(hex("D0 00 60 00 D0")); }), PacketCase::unsupportedPacketType);
    EXPECT_EQ(failing.buffer, hex("D0"));

    // An announced oversized frame is refused before its body arrives and stays buffered.
    MQTT5PacketStreamDecoder large;
    EXPECT_EQ(packetRefusal([&] { large.append(hex("30 FF 7F")); }), PacketCase::packetTooLarge);
    EXPECT_EQ(large.buffer, hex("30 FF 7F"));

    MQTT5PacketStreamDecoder full;
    // The buffer is filled directly because append would try to decode the zeros.
    full.buffer = Bytes(32'760, 0);
    // 32'760 + 9 is one byte over 32'768. The check comes before the chunk is stored, so the size
    // stays as it was.
    EXPECT_EQ(packetRefusal([&] { full.append(Bytes(9, 0)); }), PacketCase::bufferLimitExceeded);
    EXPECT_EQ(full.buffer.size(), 32'760u);
    // Eight bytes reach the limit exactly and pass it. The zeros still do not decode as packets,
    // so the test asks only that the refusal is not the buffer limit.
    EXPECT_NE(packetRefusal([&] { full.append(Bytes(8, 0)); }), PacketCase::bufferLimitExceeded);
}

}  // namespace
}  // namespace zolvat
