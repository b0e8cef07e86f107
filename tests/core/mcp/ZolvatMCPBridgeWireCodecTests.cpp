/*
 * Fixes the exact bytes of bridge messages and the error for each way a body can be wrong.
 * Builders make the same message twice, as a value and as JSON text, so encoding and decoding can
 * each be compared with an independent form. Encoding writes one compact form with sorted keys,
 * while decoding also takes other key orders, whitespace and number spellings. Body size, nesting
 * depth, key sets and the length prefix are tested at their limits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/mcp/ZolvatMCPBridgeWireCodec.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using BridgeWireCase = ZolvatMCPBridgeWireError::Case;
using BridgeWireObject = ZolvatMCPJSONValue::Object;
using BridgeWireResult = ZolvatMCPBridgeResult;

// Identifiers are in capitals because the encoder writes them so and the tests compare whole
// texts.
const std::string kBridgeWireRequestID = "1B4E28BA-2FA1-4D2C-883F-0016D3CCA427";
const std::string kClientID = "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B";
const std::string kServerID = "C0FFEE00-1234-4ABC-8DEF-001122334455";
const std::string kChallengeID = "00000000-0000-4000-8000-00000000000A";
// Two different halves of 32 characters make the usual 64.
const std::string kNonce = std::string(32, 'a') + std::string(32, '7');
// The codec carries the digest as plain text and does not check it against the arguments; other
// tests here decode "d" and "x" in its place.
const std::string kBridgeWireDigest = "e0125d56ffb7e3aad1a6b9ffa4d873e7bc0db2c5a4a1442a7d7b25e9bb3dd74c";

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The fixed fields must stay equal to those in requestJSON, or every comparison of value and text
// fails.
ZolvatMCPBridgeRequest wireRequest(ZolvatMCPBridgeOperation operation) {
    return {1, *UUID::fromString(kBridgeWireRequestID), *UUID::fromString(kClientID), kNonce, 1700000000000, std::move(operation)};
}

// Counterpart of responseJSON; the time is 250 ms after that of the request.
ZolvatMCPBridgeResponse response(BridgeWireResult result) {
    return {1, *UUID::fromString(kBridgeWireRequestID), *UUID::fromString(kClientID), kNonce, *UUID::fromString(kServerID),
            1700000000250, std::move(result)};
}

// Listed with the name first, although the expected text has durationMinutes first, so the sorting
// shows.
const BridgeWireObject kStartArguments{{"name", "Render"}, {"durationMinutes", 30}};

// Keys stand in alphabetical order without spaces, exactly as the encoder writes them. The
// operation is pasted in unchecked, which lets the refusal tests put broken JSON shapes there.
std::string requestJSON(const std::string& operation) {
    return R"({"clientInstanceID":")" + kClientID + R"(","issuedAtMilliseconds":1700000000000,"nonce":")" + kNonce +
           R"(","operation":)" + operation + R"(,"protocolVersion":1,"requestID":")" + kBridgeWireRequestID + R"("})";
}

// Here too the order is alphabetical: requestID, respondedAtMilliseconds, result, then
// serverInstanceID.
std::string responseJSON(const std::string& result) {
    return R"({"clientInstanceID":")" + kClientID + R"(","nonce":")" + kNonce +
           R"(","protocolVersion":1,"requestID":")" + kBridgeWireRequestID + R"(","respondedAtMilliseconds":1700000000250,"result":)" +
           result + R"(,"serverInstanceID":")" + kServerID + R"("})";
}

template <class Decode>
std::optional<BridgeWireCase> bridgeWireFailure(Decode decode, const std::string& body) {
    // Gives the case of the thrown wire error, or nothing when the body decodes. The decoded value
    // is dropped, so an empty result says nothing about its contents.
    return testing::thrownCase<ZolvatMCPBridgeWireError>([&] { decode(bytes(body)); });
}

std::optional<BridgeWireCase> bridgeRequestFailure(const std::string& body) {
    return bridgeWireFailure(ZolvatMCPBridgeWireCodec::decodeRequest, body);
}
std::optional<BridgeWireCase> bridgeResponseFailure(const std::string& body) {
    return bridgeWireFailure(ZolvatMCPBridgeWireCodec::decodeResponse, body);
}

TEST(ZolvatMCPBridgeWireCodecTests, WritesRequestsCompactlyWithSortedKeys) {
    // Without an approval the approvalID key is left out altogether, not written as null.
    const std::string mutation = R"({"mutationTool":{"arguments":{"durationMinutes":30,"name":"Render"},"requestSHA256":")" +
                                 kBridgeWireDigest + R"(","tool":"zolvat_start_mission"}})";
    auto first = wireRequest({ZolvatMCPBridgeOperation::MutationTool{ZolvatMCPTool::startMission, kStartArguments, kBridgeWireDigest,
                                                                  std::nullopt}});
    EXPECT_EQ(text(ZolvatMCPBridgeWireCodec::encodeFrame(first)), requestJSON(mutation));
    EXPECT_EQ(ZolvatMCPBridgeWireCodec::decodeRequest(bytes(requestJSON(mutation))), first);

    auto repeat = first;
    std::get<ZolvatMCPBridgeOperation::MutationTool>(repeat.operation.value).approvalID = UUID::fromString(kChallengeID);
    // approvalID sorts before arguments, so it must follow directly after the opening brace of the
    // tool.
    EXPECT_NE(text(ZolvatMCPBridgeWireCodec::encodeFrame(repeat)).find(R"({"mutationTool":{"approvalID":")" + kChallengeID),
              std::string::npos);
    EXPECT_EQ(ZolvatMCPBridgeWireCodec::decodeRequest(ZolvatMCPBridgeWireCodec::encodeFrame(repeat)), repeat);

    // An operation without data is still an object with one key and an empty object, not a bare
    // string.
    EXPECT_EQ(text(ZolvatMCPBridgeWireCodec::encodeFrame(wireRequest({ZolvatMCPBridgeOperation::Health{}}))),
              requestJSON(R"({"health":{}})"));
}

TEST(ZolvatMCPBridgeWireCodecTests, WritesEveryResultFormAndReadsItBack) {
    const ZolvatMCPMutationChallengeReceipt receipt{*UUID::fromString(kChallengeID), ZolvatMCPTool::stopMission, kBridgeWireDigest,
                                                    1700000060000};
    // Payloads sit under the key "_0", even when the payload is null, while healthy has an empty
    // object. The path value shows that a slash is written without a backslash.
    const std::pair<BridgeWireResult, std::string> forms[] = {
        {{BridgeWireResult::Healthy{}}, R"({"healthy":{}})"},
        {{BridgeWireResult::ReadResult{BridgeWireObject{{"path", "a/b"}, {"count", 2}}}}, R"({"readResult":{"_0":{"count":2,"path":"a/b"}}})"},
        {{BridgeWireResult::ReadResult{nullptr}}, R"({"readResult":{"_0":null}})"},
        {{BridgeWireResult::MutationResult{ZolvatMCPJSONValue::Array{true}}}, R"({"mutationResult":{"_0":[true]}})"},
        {{BridgeWireResult::MutationApprovalRequired{receipt}},
         R"({"mutationApprovalRequired":{"_0":{"expiresAtMilliseconds":1700000060000,"id":")" + kChallengeID +
             R"(","requestSHA256":")" + kBridgeWireDigest + R"(","tool":"zolvat_stop_mission"}}})"},
        {{BridgeWireResult::Refused{ZolvatMCPBridgeRefusal::approvalExpiredOrRejected}},
         R"({"refused":{"_0":"approvalExpiredOrRejected"}})"},
    };
    for (const auto& [result, json] : forms) {
        // Each direction is compared with the hand-written text, so an encoder and decoder that
        // share a mistake do not cancel it out.
        EXPECT_EQ(text(ZolvatMCPBridgeWireCodec::encodeFrame(response(result))), responseJSON(json)) << json;
        EXPECT_EQ(ZolvatMCPBridgeWireCodec::decodeResponse(bytes(responseJSON(json))), response(result)) << json;
    }
}

// A round trip once turned 2.0 into 2 unannounced: the codec's normal form says which values
// come back as they went and which bytes re-encode to themselves.
TEST(ZolvatMCPBridgeWireCodecTests, NumbersTravelInTheNormalForm) {
    // 1e300 is also a whole number, but it is far beyond 64 bits and stays a floating value
    // written with an exponent; 2.0 loses its fraction and becomes 2.
    const auto sent = response({BridgeWireResult::ReadResult{BridgeWireObject{{"watts", 2.0}, {"ratio", 2.5}, {"count", 2}, {"big", 1e300}}}});
    const Bytes written = ZolvatMCPBridgeWireCodec::encodeFrame(sent);
    EXPECT_EQ(text(written), responseJSON(R"({"readResult":{"_0":{"big":1e+300,"count":2,"ratio":2.5,"watts":2}}})"));

    // The integral number comes back as an integer; everything else as it went.
    const auto received = ZolvatMCPBridgeWireCodec::decodeResponse(written);
    EXPECT_EQ(received, response({BridgeWireResult::ReadResult{BridgeWireObject{{"watts", 2}, {"ratio", 2.5}, {"count", 2}, {"big", 1e300}}}}));
    // The received value differs from the sent one in the type of watts, yet it gives the same
    // bytes.
    EXPECT_EQ(ZolvatMCPBridgeWireCodec::encodeFrame(received), written);

    // A body in another form decodes, and re-encodes to the normal form, which is then stable.
    const auto other = ZolvatMCPBridgeWireCodec::decodeResponse(bytes(responseJSON(R"({"readResult":{"_0":[2.0,2.50,1E2]}})")));
    const Bytes normal = ZolvatMCPBridgeWireCodec::encodeFrame(other);
    EXPECT_EQ(text(normal), responseJSON(R"({"readResult":{"_0":[2,2.5,100]}})"));
    EXPECT_EQ(ZolvatMCPBridgeWireCodec::encodeFrame(ZolvatMCPBridgeWireCodec::decodeResponse(normal)), normal);
}

TEST(ZolvatMCPBridgeWireCodecTests, ReadsAnyKeyOrderWhitespaceAndLetterCase) {
    // The top-level keys run in reverse order with spaces, tabs and line breaks between them, and
    // the client identifier is in small letters. It must still equal the value built from
    // capitals.
    std::string scrambled = "{ \"result\" : {\"readResult\":{\"_0\":{\"b\":[1, 2],\"a\":null}}},\n\t\"serverInstanceID\":\"" +
                            kServerID + "\", \"respondedAtMilliseconds\":1700000000250, \"requestID\":\"" + kBridgeWireRequestID +
                            "\",\r\n\"protocolVersion\":1, \"nonce\":\"" + kNonce + "\", \"clientInstanceID\":\"" +
                            std::string("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b") + "\" }";
    EXPECT_EQ(ZolvatMCPBridgeWireCodec::decodeResponse(bytes(scrambled)),
              response({BridgeWireResult::ReadResult{BridgeWireObject{{"a", nullptr}, {"b", ZolvatMCPJSONValue::Array{1, 2}}}}}));
    // A null approval is no approval.
    auto decoded = ZolvatMCPBridgeWireCodec::decodeRequest(bytes(requestJSON(
        R"({"mutationTool":{"approvalID":null,"arguments":{},"requestSHA256":"x","tool":"zolvat_emergency_stop"}})")));
    // Empty arguments and a digest of "x" pass, since the codec checks shape and leaves the
    // meaning of the tool call to others.
    EXPECT_EQ(decoded.operation,
              (ZolvatMCPBridgeOperation{ZolvatMCPBridgeOperation::MutationTool{ZolvatMCPTool::emergencyStop, {}, "x",
                                                                               std::nullopt}}));
}

TEST(ZolvatMCPBridgeWireCodecTests, RefusesRequestsByTheirFirstBrokenRule) {
    // The innermost empty array of `nested` sits at level 16, the one of `tooDeep` at 17.
    const std::string read = R"({"readTool":{"arguments":{},"requestSHA256":"d","tool":"zolvat_status"}})";
    const std::string nested = R"({"readTool":{"arguments":{"a":)" + std::string(12, '[') + std::string(12, ']') +
                               R"(},"requestSHA256":"d","tool":"zolvat_status"}})";
    const std::string tooDeep = R"({"readTool":{"arguments":{"a":)" + std::string(13, '[') + std::string(13, ']') +
                                R"(},"requestSHA256":"d","tool":"zolvat_status"}})";
    // The error depends on how far a body gets. An empty body counts as oversized, and text after
    // the closing brace is malformed. Extra keys, or two operations at once, are unexpectedFields.
    // A single unknown operation, or a known one whose content is not an object, is
    // nonCanonicalShape. Right keys with an unusable value are malformed, such as an unknown tool,
    // an identifier in braces or a time of 1.5. Wrongly typed arguments or approvalID are the
    // exception and give unexpectedFields.
    const std::pair<std::string, std::optional<BridgeWireCase>> cases[] = {
        {requestJSON(read), std::nullopt},
        {"", BridgeWireCase::oversized},
        {requestJSON(read) + " x", BridgeWireCase::malformed},
        {"{\"nonce\":\"" + kNonce + "\"," + requestJSON(read).substr(1), BridgeWireCase::duplicateJSONKey},
        {requestJSON(nested), std::nullopt},
        {requestJSON(tooDeep), BridgeWireCase::maximumJSONDepthExceeded},
        {"[1]", BridgeWireCase::unexpectedFields},
        {requestJSON(read).substr(0, requestJSON(read).size() - 1) + ",\"extra\":1}", BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"health":{},"readTool":{}})"), BridgeWireCase::unexpectedFields},
        {requestJSON(R"("health")"), BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"health":{"x":1}})"), BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"health":[]})"), BridgeWireCase::nonCanonicalShape},
        {requestJSON(R"({"shutdown":{}})"), BridgeWireCase::nonCanonicalShape},
        {requestJSON(R"({"readTool":"zolvat_status"})"), BridgeWireCase::nonCanonicalShape},
        {requestJSON(R"({"mutationTool":"zolvat_emergency_stop"})"), BridgeWireCase::nonCanonicalShape},
        {requestJSON(R"({"readTool":{"arguments":{},"requestSHA256":"d","tool":"zolvat_status","x":1}})"),
         BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"readTool":{"arguments":[],"requestSHA256":"d","tool":"zolvat_status"}})"),
         BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"mutationTool":{"approvalID":5,"arguments":{},"requestSHA256":"d","tool":"zolvat_emergency_stop"}})"),
         BridgeWireCase::unexpectedFields},
        {requestJSON(R"({"mutationTool":{"approvalID":"not-a-uuid","arguments":{},"requestSHA256":"d","tool":"zolvat_emergency_stop"}})"),
         BridgeWireCase::malformed},
        {requestJSON(R"({"readTool":{"arguments":{},"requestSHA256":"d","tool":"zolvat_reboot"}})"), BridgeWireCase::malformed},
        {requestJSON(R"({"readTool":{"arguments":{},"requestSHA256":7,"tool":"zolvat_status"}})"), BridgeWireCase::malformed},
        {requestJSON(read).replace(requestJSON(read).find(kBridgeWireRequestID), kBridgeWireRequestID.size(), "{" + kBridgeWireRequestID + "}"),
         BridgeWireCase::malformed},
        {requestJSON(read).replace(requestJSON(read).find("1700000000000"), 13, "1.5"), BridgeWireCase::malformed},
    };
    // Printing the body identifies the failing row, as the rows have no names.
    for (const auto& [body, expected] : cases) EXPECT_EQ(bridgeRequestFailure(body), expected) << body;
}

TEST(ZolvatMCPBridgeWireCodecTests, RefusesResponsesByTheirFirstBrokenRule) {
    // A missing key gives the same error as an extra one: the receipt without
    // expiresAtMilliseconds and the empty readResult are both unexpectedFields. Refusal names must
    // match in letter case, so "Unavailable" is malformed. The last row is a valid request,
    // refused because its top-level keys are not those of a response.
    const std::pair<std::string, std::optional<BridgeWireCase>> cases[] = {
        {responseJSON(R"({"healthy":{}})"), std::nullopt},
        {responseJSON(R"({"healthy":{"x":1}})"), BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"healthy":true})"), BridgeWireCase::nonCanonicalShape},
        {responseJSON(R"({"readResult":{"_0":1,"_1":2}})"), BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"readResult":{}})"), BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"mutationResult":5})"), BridgeWireCase::nonCanonicalShape},
        {responseJSON(R"({"mutationApprovalRequired":{"_0":{"id":")" + kChallengeID +
                      R"(","requestSHA256":"d","tool":"zolvat_stop_mission"}}})"),
         BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"refused":"unavailable"})"), BridgeWireCase::nonCanonicalShape},
        {responseJSON(R"({"refused":{"_0":"unavailable","why":"x"}})"), BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"refused":{"_0":"denied"}})"), BridgeWireCase::malformed},
        {responseJSON(R"({"refused":{"_0":"Unavailable"}})"), BridgeWireCase::malformed},
        {responseJSON(R"({"healthy":{},"refused":{"_0":"unavailable"}})"), BridgeWireCase::unexpectedFields},
        {responseJSON(R"({"restarted":{}})"), BridgeWireCase::nonCanonicalShape},
        {requestJSON(R"({"health":{}})"), BridgeWireCase::unexpectedFields},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(bridgeResponseFailure(body), expected) << body;
}

TEST(ZolvatMCPBridgeWireCodecTests, BoundsBodiesAndLengthPrefixes) {
    using ZolvatMCPBridgeWireCodec::decodeLengthPrefix;
    using ZolvatMCPBridgeWireCodec::encodeLengthPrefix;
    // The prefix is four bytes with the highest first: 65536 is 1 times 256 squared, hence 0, 1,
    // 0, 0.
    EXPECT_EQ(encodeLengthPrefix(1), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(encodeLengthPrefix(65536), (Bytes{0, 1, 0, 0}));
    EXPECT_EQ(decodeLengthPrefix({0, 1, 0, 0}), 65536u);
    // 1 times 256 plus 2 is 258; the reverse byte order would give a far larger number.
    EXPECT_EQ(decodeLengthPrefix({0, 0, 1, 2}), 258u);
    // The lengths just outside the range of 1 to 65536, and a negative one that must not turn into
    // a large unsigned value.
    for (std::int64_t length : {0LL, -1LL, 65537LL}) {
        EXPECT_THROW(encodeLengthPrefix(length), ZolvatMCPBridgeWireError) << length;
    }
    auto prefixFailure = [](const Bytes& prefix) {
        return testing::thrownCase<ZolvatMCPBridgeWireError>([&] { decodeLengthPrefix(prefix); });
    };
    // A zero length shares the error of one that is too large, in line with the empty body above.
    EXPECT_EQ(prefixFailure({0, 0, 0, 0}), BridgeWireCase::oversized);
    EXPECT_EQ(prefixFailure({0, 1, 0, 1}), BridgeWireCase::oversized);
    // All bits set must read as a large number and not as -1.
    EXPECT_EQ(prefixFailure({0xff, 0xff, 0xff, 0xff}), BridgeWireCase::oversized);
    // A prefix of three or five bytes is malformed whatever its value, so callers have to pass
    // exactly four.
    EXPECT_EQ(prefixFailure({0, 0, 1}), BridgeWireCase::malformed);
    EXPECT_EQ(prefixFailure({0, 0, 0, 1, 0}), BridgeWireCase::malformed);

    // A well-formed body of exactly 65,536 bytes decodes; one byte more is refused unread.
    std::string body = requestJSON(R"({"health":{}})");
    // Spaces after the opening brace are legal JSON, so the body grows to the limit without
    // changing its meaning.
    body.insert(1, std::string(65536 - body.size(), ' '));
    // Must hold first, or the two checks below would not sit on either side of the limit.
    ASSERT_EQ(body.size(), 65536u);
    EXPECT_EQ(bridgeRequestFailure(body), std::nullopt);
    EXPECT_EQ(bridgeRequestFailure(" " + body), BridgeWireCase::oversized);

    BridgeWireObject large{{"blob", std::string(70000, 'x')}};
    // The limit binds the sender too: a 70,000-character text cannot fit, so encoding throws
    // instead of producing a frame the other end would refuse.
    EXPECT_THROW(ZolvatMCPBridgeWireCodec::encodeFrame(response({BridgeWireResult::ReadResult{large}})), ZolvatMCPBridgeWireError);
}

TEST(ZolvatMCPBridgeMessagesTests, ComparesEveryFieldAndRoundsTimes) {
    auto base = wireRequest({ZolvatMCPBridgeOperation::Health{}});
    auto other = base;
    // The last character was a 7; one changed character in one field is enough to make two
    // requests unequal.
    other.nonce.back() = 'b';
    EXPECT_NE(base, other);
    EXPECT_EQ(fromString<ZolvatMCPBridgeRefusal>("mutationGrantRequired"), ZolvatMCPBridgeRefusal::mutationGrantRequired);
    // "refused" is the key of the result form, not one of the refusal names, and an unknown name
    // gives an empty result instead of throwing.
    EXPECT_EQ(fromString<ZolvatMCPBridgeRefusal>("refused"), std::nullopt);

    // Half a millisecond rounds up to the next one, while 0.4 ms below is dropped.
    EXPECT_EQ(ZolvatMCPBridgeProtocol::milliseconds(Date::fromTimeIntervalSince1970(1700000000.0005)), 1700000000001);
    EXPECT_EQ(ZolvatMCPBridgeProtocol::milliseconds(Date::fromTimeIntervalSince1970(1700000000.0004)), 1700000000000);
    // -1.5 ms becomes -2, so halves move away from zero for times before 1970 as well.
    EXPECT_EQ(ZolvatMCPBridgeProtocol::milliseconds(Date::fromTimeIntervalSince1970(-0.0015)), -2);
}

}  // namespace
}  // namespace zolvat
