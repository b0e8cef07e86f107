/*
 * Exercises the companion wire framing: a four-byte big-endian length followed by a JSON body of
 * at most 65,536 bytes. Tests encode a message or build a frame by hand, then compare the decoded
 * result or the error case. The cases keep three kinds of fault apart: wrong lengths, bodies that
 * do not make a valid message, and bodies that are readable but not in the one canonical spelling.
 * The fixture supplies a phone and Mac session from which the sample messages are made.
 */
#include "companion/ZolvatCompanionWireMessage.hpp"

#include <gtest/gtest.h>

#include "base/Bytes.hpp"
#include "companion/ZolvatCompanionOutboundChannel.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "tests/companion/CompanionTestSession.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using CodecWire = ZolvatCompanionWireMessage;
using WireCase = ZolvatCompanionWireError::Case;
namespace Codec = ZolvatCompanionWireCodec;

// Gives no value when the action finishes without throwing, so acceptance can be compared like any
// error case.
std::optional<WireCase> wireFailure(const std::function<void()>& action) {
    return testing::thrownCase<ZolvatCompanionWireError>(action);
}

// Frames arbitrary text without going through the encoder, so tests can present bodies it would
// not produce. The length goes out most significant byte first: 49 bytes become 0, 0, 0, 0x31.
Bytes frameOfBody(const std::string& body) {
    auto n = static_cast<std::uint32_t>(body.size());
    Bytes frame{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

CodecWire codecRefusal(std::string text) { return {CodecWire::Refusal{std::move(text)}}; }

class ZolvatCompanionWireCodecTests : public ::testing::Test {
protected:
    testing::CompanionTestSession s;
    std::int64_t now = testing::CompanionTestSession::start + 1000;

    // The order matters, because StructuralChecks picks messages by index: 0 is the offer, 1 the
    // confirmation, 2 the hello and 4 the packet. The hello takes a newly generated agreement key,
    // so two calls do not give equal lists.
    std::vector<CodecWire> samples() {
        auto offer = ZolvatCompanionPairingOffer::make(s.phone.id, "Phone / 1", ZolvatCompanionPlatform::iPhone,
                                                       s.phone.signingPublicKey(), s.phone.agreementPublicKey(),
                                                       Bytes(32, 9));
        auto confirmation = ZolvatCompanionPairingConfirmation::make(s.phone.id, Bytes(32, 3), now, s.phone.signer());
        auto hello = ZolvatCompanionSessionHello::make(s.sessionID, s.phone.id, s.mac.id,
                                                       P256KeyAgreementPrivateKey::generate().publicKey().x963Representation(),
                                                       now, s.phone.signer());
        ZolvatCompanionOutboundChannel channel(s.sessionID, s.phone.id, s.mac.id, s.macGrant, s.key, 1);
        return {{offer}, {confirmation}, {hello}, {s.macGrant}, {channel.seal(testing::statusRequest(), now, 30000)},
                codecRefusal("Pairing rejected on the Mac.")};
    }
};

TEST_F(ZolvatCompanionWireCodecTests, RefusalFrameBytes) {
    Bytes frame = Codec::encodeFrame(codecRefusal("Pairing rejected on the Mac."));
    // The body is 49 bytes, 0x31, and the prefix adds four.
    ASSERT_EQ(frame.size(), 53u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 0, 0x31}));
    EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), R"({"refusal":{"_0":"Pairing rejected on the Mac."}})");
    EXPECT_EQ(Codec::decodeFrame(frame), codecRefusal("Pairing rejected on the Mac."));
}

TEST_F(ZolvatCompanionWireCodecTests, EveryCaseRoundTrips) {
    for (const auto& message : samples()) {
        Bytes frame = Codec::encodeFrame(message);
        // The function sees only the prefix, and its result counts the prefix too: a body of n
        // bytes gives n + 4.
        EXPECT_EQ(Codec::frameLength(Bytes(frame.begin(), frame.begin() + 4)), frame.size());
        EXPECT_EQ(Codec::decodeFrame(frame), message);
    }
}

TEST_F(ZolvatCompanionWireCodecTests, LengthRules) {
    EXPECT_EQ(wireFailure([] { Codec::decodeFrame(Bytes{}); }), WireCase::empty);
    // A bare prefix counts as empty even though it declares one byte.
    EXPECT_EQ(wireFailure([] { Codec::decodeFrame(Bytes{0, 0, 0, 1}); }), WireCase::empty);
    // Declared lengths of 0 and 65,537 (0x00010001) are malformed to decodeFrame. Given the same
    // two prefixes alone, frameLength calls both oversized, zero included.
    EXPECT_EQ(wireFailure([] { Codec::decodeFrame(Bytes{0, 0, 0, 0, '{'}); }), WireCase::malformedLength);
    EXPECT_EQ(wireFailure([] { Codec::decodeFrame(Bytes{0, 1, 0, 1, '{'}); }), WireCase::malformedLength);
    EXPECT_EQ(wireFailure([] { Codec::frameLength(Bytes{0, 0, 0, 0}); }), WireCase::oversized);
    EXPECT_EQ(wireFailure([] { Codec::frameLength(Bytes{0, 1, 0, 1}); }), WireCase::oversized);
    // The prefix must be exactly four bytes, so three and five are both refused.
    EXPECT_EQ(wireFailure([] { Codec::frameLength(Bytes{0, 0, 1}); }), WireCase::malformedLength);
    EXPECT_EQ(wireFailure([] { Codec::frameLength(Bytes{0, 0, 0, 1, 0}); }), WireCase::malformedLength);
    // 0x00010000 is 65,536, the largest body allowed, plus four for the prefix.
    EXPECT_EQ(Codec::frameLength(Bytes{0, 1, 0, 0}), 65540u);

    Bytes frame = Codec::encodeFrame(codecRefusal("No."));
    // The declared length must equal the bytes present. Even a trailing space, which JSON itself
    // would tolerate, makes the frame malformed.
    Bytes longer = frame;
    longer.push_back(' ');
    Bytes shorter(frame.begin(), frame.end() - 1);
    EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(longer); }), WireCase::malformedLength);
    EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(shorter); }), WireCase::malformedLength);
}

TEST_F(ZolvatCompanionWireCodecTests, BodySizeLimitBothWays) {
    // A packet whose sealed payload makes the body exactly 65,536 bytes, then one byte more.
    auto packetMessage = [&](std::size_t payloadBytes) {
        // Every field but the payload is the same in each call, so the body grows only by the
        // payload's Base64 text.
        ZolvatCompanionEncryptedPacket packet{2, s.sessionID, s.phone.id, 1, now, now + 1,
                                              ZolvatCompanionCapability::statusReadSummary, s.macGrant.id,
                                              Bytes(payloadBytes, 0xAB)};
        return CodecWire{packet};
    };
    // Taking away the prefix and the payload's text leaves the size of the fixed JSON around it.
    std::size_t baseBody = Codec::encodeFrame(packetMessage(3)).size() - 4 - 4;  // 3 bytes are 4 Base64 characters
    // The division rounds down to whole Base64 groups. If the fixed JSON took 501 bytes, 65,035 /
    // 4 gives 16,258 groups, so 48,774 payload bytes and a body of 65,533; one group more would
    // make 65,537.
    std::size_t payload = (65536 - baseBody) / 4 * 3;
    std::size_t body = Codec::encodeFrame(packetMessage(payload)).size() - 4;
    // Together the two assertions accept a body of 65,533 to 65,536 bytes, so the remainder of the
    // division does not matter.
    ASSERT_LE(body, 65536u);
    ASSERT_GT(body + 4, 65536u);  // the next 3 payload bytes cross the limit
    EXPECT_NO_THROW(Codec::decodeFrame(Codec::encodeFrame(packetMessage(payload))));
    EXPECT_EQ(wireFailure([&] { Codec::encodeFrame(packetMessage(payload + 3)); }), WireCase::oversized);

    // Exactly 65,536 bytes through a refusal-shaped body would fail the refusal's own bounds, so
    // the decoding limit is checked with a declared length alone.
    Bytes atLimit = frameOfBody(std::string(65536, ' '));
    // Spaces alone pass the length check and then fail as a message, so this case proves that
    // 65,536 was accepted as a length. One byte more stops at the length instead.
    EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(atLimit); }), WireCase::invalidMessage);
    Bytes overLimit = frameOfBody(std::string(65537, ' '));
    EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(overLimit); }), WireCase::malformedLength);
}

TEST_F(ZolvatCompanionWireCodecTests, OnlyCanonicalBodiesAreAccepted) {
    const std::string canonical = R"({"refusal":{"_0":"a/b"}})";
    EXPECT_EQ(Codec::decodeFrame(frameOfBody(canonical)), codecRefusal("a/b"));
    // These still carry the refusal "a/b" but differ from the canonical text by a space, an
    // escaped slash or an extra member. The extra member therefore counts as a spelling fault, not
    // as an invalid message.
    for (std::string body : {R"({"refusal": {"_0":"a/b"}})", R"({"refusal":{"_0":"a\/b"}})",
                             R"({"refusal":{"_0":"a/b","x":1}})"}) {
        EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(frameOfBody(body)); }), WireCase::nonCanonicalJSON) << body;
    }
    Bytes leaseFrame = Codec::encodeFrame(CodecWire{s.macGrant});
    std::string lease(leaseFrame.begin() + 4, leaseFrame.end());
    std::string reordered = lease;
    auto at = reordered.find("\"authorityDeviceID\"");
    auto audience = reordered.find("\"audienceDeviceID\"");
    // Alphabetical order puts "audience" before "authority", and the swap below depends on finding
    // them that way round.
    ASSERT_LT(audience, at);
    // Swap the two adjacent members' order by moving the audience member behind the authority one.
    auto audienceEnd = reordered.find(',', audience);
    // The slice keeps its trailing comma, so it can be put back after the authority member's comma
    // and the text remains valid JSON. This relies on neither value containing a comma, since the
    // first one found is taken as the member's end.
    std::string audienceMember = reordered.substr(audience, audienceEnd - audience + 1);
    reordered.erase(audience, audienceMember.size());
    // The erase shifted the offsets, so the authority member has to be looked up again.
    auto authorityEnd = reordered.find(',', reordered.find("\"authorityDeviceID\""));
    reordered.insert(authorityEnd + 1, audienceMember);
    EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(frameOfBody(reordered)); }), WireCase::nonCanonicalJSON);

    // No member, two members, a missing or mistyped refusal text, and text that is not JSON: none
    // of these yields a message, so the case is invalidMessage rather than nonCanonicalJSON.
    for (std::string body : {R"({})", R"({"refusal":{"_0":"a"},"sessionHello":{"_0":"a"}})", R"({"refusal":{}})",
                             R"({"refusal":{"_0":5}})", R"(not json)"}) {
        EXPECT_EQ(wireFailure([&] { Codec::decodeFrame(frameOfBody(body)); }), WireCase::invalidMessage) << body;
    }
}

TEST_F(ZolvatCompanionWireCodecTests, StructuralChecks) {
    // Encoding and decoding run under one check, so these expectations hold whichever of the two
    // does the refusing.
    auto rejected = [&](const CodecWire& message) {
        return wireFailure([&] { Codec::decodeFrame(Codec::encodeFrame(message)); });
    };
    // 160 characters is the longest refusal text accepted. Empty text, 161 characters, trailing
    // white space and a tab inside are refused below.
    EXPECT_EQ(rejected(codecRefusal(std::string(160, 'x'))), std::nullopt);
    for (std::string text : {std::string(), std::string(161, 'x'), std::string("ends "), std::string("ends\n"),
                             std::string("tab\there")}) {
        EXPECT_EQ(rejected(codecRefusal(text)), WireCase::invalidMessage) << text;
    }
    auto all = samples();
    auto confirmation = std::get<ZolvatCompanionPairingConfirmation>(all[1].value);
    confirmation.confirmedAtMilliseconds = 0;
    EXPECT_EQ(rejected({confirmation}), WireCase::invalidMessage);
    auto hello = std::get<ZolvatCompanionSessionHello>(all[2].value);
    hello.protocolVersion = 1;
    EXPECT_EQ(rejected({hello}), WireCase::invalidMessage);
    auto lease = s.macGrant;
    lease.nonce.resize(31);
    EXPECT_EQ(rejected({lease}), WireCase::invalidMessage);
    // Starts again from the intact grant, so the short nonce does not hide the fault under test.
    lease = s.macGrant;
    lease.capabilities.clear();
    EXPECT_EQ(rejected({lease}), WireCase::invalidMessage);
    auto packet = std::get<ZolvatCompanionEncryptedPacket>(all[4].value);
    packet.sequence = 0;
    EXPECT_EQ(rejected({packet}), WireCase::invalidMessage);
    // The sequence is made valid again so that only the empty payload is wrong.
    packet.sequence = 1;
    packet.sealedPayload.clear();
    EXPECT_EQ(rejected({packet}), WireCase::invalidMessage);
    auto offer = std::get<ZolvatCompanionPairingOffer>(all[0].value);
    offer.nonce.resize(5);
    // A bad offer is expected as a model error rather than a wire case, so it is checked by type
    // instead of through the lambda.
    EXPECT_THROW(Codec::decodeFrame(Codec::encodeFrame({offer})), ZolvatCompanionModelError);
}

}  // namespace
}  // namespace zolvat
