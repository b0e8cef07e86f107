/*
 * Checks a bridge exchange from both ends: admitting a request, building one, and matching an
 * answer to the request it belongs to. Admission runs its checks in a fixed order, so a request
 * with several faults gets the error of the earliest. It records the identifier and nonce before
 * it judges the tool call, and that memory drives the replay and limit errors of later calls. The
 * current time is a parameter throughout, so the tests move the clock by adding to one base
 * instant instead of waiting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "base/Crypto.hpp"
#include "core/mcp/ZolvatMCPBridgeAdmission.hpp"
#include "core/mcp/ZolvatMCPBridgeRequestFactory.hpp"
#include "core/mcp/ZolvatMCPBridgeResponseValidator.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using BridgeAdmissionCase = ZolvatMCPBridgeAdmissionError::Case;
using Operation = ZolvatMCPBridgeOperation;
using Admitted = ZolvatMCPBridgeAdmittedOperation;
using BridgeAdmissionObject = ZolvatMCPJSONValue::Object;

// Base instant in milliseconds; the window edges below are written as offsets of 5000 and 5001
// from it.
constexpr std::int64_t kBridgeAdmissionNow = 1700000000000;
const UUID kClient = *UUID::fromString("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B");
const UUID kServer = *UUID::fromString("C0FFEE00-1234-4ABC-8DEF-001122334455");

// Takes the digest from the validator itself, so the operation passes the digest check unless a
// test alters it afterwards. The arguments must already be valid for the tool, since
// validateToolCall runs here too.
Operation readOperation(ZolvatMCPTool tool = ZolvatMCPTool::status, const BridgeAdmissionObject& arguments = {}) {
    return {Operation::ReadTool{tool, arguments, validateToolCall(tool, arguments).requestSHA256}};
}

const BridgeAdmissionObject kBridgeAdmissionStart{{"name", "Render"}, {"durationMinutes", 30}};

// Same digest rule as readOperation. The approval is kept beside the arguments and does not enter
// the digest call.
Operation mutationOperation(const BridgeAdmissionObject& arguments = kBridgeAdmissionStart, std::optional<UUID> approval = std::nullopt) {
    return {Operation::MutationTool{ZolvatMCPTool::startMission, arguments,
                                    validateToolCall(ZolvatMCPTool::startMission, arguments).requestSHA256, approval}};
}

// Distinct identifiers and nonces per serial number.
ZolvatMCPBridgeRequest admissionRequest(int serial, std::int64_t issuedAt = kBridgeAdmissionNow, Operation operation = readOperation()) {
    UUID::Storage bytes{};
    // The serial is spread over two bytes because the limit test goes past 255: serial 256 gives
    // bytes 1 and 0, which would otherwise repeat the identifier of serial 0.
    bytes[15] = static_cast<std::uint8_t>(serial);
    bytes[14] = static_cast<std::uint8_t>(serial >> 8);
    // Room for 64 hex digits and the terminating zero.
    char nonce[65];
    // Zero padding and lowercase digits give the nonce form that admission demands; serial 10
    // becomes 63 zeros and an "a".
    std::snprintf(nonce, sizeof nonce, "%064x", serial);
    return {1, UUID(bytes), kClient, nonce, issuedAt, std::move(operation)};
}

std::optional<BridgeAdmissionCase> admitFailure(ZolvatMCPBridgeAdmission& admission, const ZolvatMCPBridgeRequest& request,
                                 std::int64_t now = kBridgeAdmissionNow) {
    // An empty result means the request was admitted. The call still changes the admission object,
    // so the order of calls within a test matters.
    return testing::thrownCase<ZolvatMCPBridgeAdmissionError>([&] { admission.admit(request, kClient, now); });
}

TEST(ZolvatMCPBridgeAdmissionTests, AdmitsReadsMutationsAndHealth) {
    ZolvatMCPBridgeAdmission admission;
    // Admission hands back the freshly validated call, not the raw tool and arguments from the
    // request.
    EXPECT_EQ(admission.admit(admissionRequest(1), kClient, kBridgeAdmissionNow),
              (Admitted{Admitted::Read{validateToolCall(ZolvatMCPTool::status, {})}}));
    UUID approval = UUID::random();
    // The approval identifier must come through unchanged next to the validated call.
    EXPECT_EQ(admission.admit(admissionRequest(2, kBridgeAdmissionNow, mutationOperation(kBridgeAdmissionStart, approval)), kClient, kBridgeAdmissionNow),
              (Admitted{Admitted::Mutation{validateToolCall(ZolvatMCPTool::startMission, kBridgeAdmissionStart), approval}}));
    EXPECT_EQ(admission.admit(admissionRequest(3, kBridgeAdmissionNow, {Operation::Health{}}), kClient, kBridgeAdmissionNow), (Admitted{Admitted::Health{}}));
    // Health requests take up a place in the memory just as tool calls do.
    EXPECT_EQ(admission.requestIDs.size(), 3u);
    EXPECT_EQ(admission.nonces.size(), 3u);
}

TEST(ZolvatMCPBridgeAdmissionTests, RefusesRequestsInStepOrder) {
    auto withVersion = admissionRequest(1);
    withVersion.protocolVersion = 2;
    auto stranger = admissionRequest(2);
    // The identifier is well formed but is not the client that admitFailure passes as expected.
    stranger.clientInstanceID = kServer;
    auto upperNonce = admissionRequest(3);
    // Still a hex digit and still 64 characters, so the letter case alone causes the refusal.
    upperNonce.nonce[10] = 'A';
    auto shortNonce = admissionRequest(4);
    shortNonce.nonce.pop_back();
    auto longNonce = admissionRequest(5);
    longNonce.nonce += "0";
    BridgeAdmissionObject otherArguments{{"name", "Render"}, {"durationMinutes", 31}};
    auto wrongDigest = admissionRequest(6, kBridgeAdmissionNow, {Operation::ReadTool{ZolvatMCPTool::status, {}, std::string(64, '0')}});
    // The digest is computed for 30 minutes and then kept while the arguments change to 31, so the
    // two no longer belong together.
    auto forgedMutation = mutationOperation();
    std::get<Operation::MutationTool>(forgedMutation.value).arguments = otherArguments;

    // Ages of exactly 5000 ms pass in both directions and 5001 fails. INT64_MIN is there because
    // subtracting it from the current time does not fit in 64 bits, yet it must still be reported
    // as stale. The two tool mix-ups differ: a mutating tool sent as a read gives
    // mutationUnavailable, while a reading tool sent as a mutation gives invalidToolCall even with
    // a correct digest.
    const std::pair<ZolvatMCPBridgeRequest, std::optional<BridgeAdmissionCase>> cases[] = {
        {admissionRequest(10, kBridgeAdmissionNow - 5000), std::nullopt},
        {admissionRequest(11, kBridgeAdmissionNow + 5000), std::nullopt},
        {admissionRequest(12, kBridgeAdmissionNow - 5001), BridgeAdmissionCase::staleRequest},
        {admissionRequest(13, kBridgeAdmissionNow + 5001), BridgeAdmissionCase::futureRequest},
        {admissionRequest(14, INT64_MIN), BridgeAdmissionCase::staleRequest},
        {withVersion, BridgeAdmissionCase::unsupportedProtocolVersion},
        {stranger, BridgeAdmissionCase::invalidIdentity},
        {upperNonce, BridgeAdmissionCase::invalidNonce},
        {shortNonce, BridgeAdmissionCase::invalidNonce},
        {longNonce, BridgeAdmissionCase::invalidNonce},
        {admissionRequest(15, kBridgeAdmissionNow, readOperation(ZolvatMCPTool::startMission, kBridgeAdmissionStart)), BridgeAdmissionCase::mutationUnavailable},
        {admissionRequest(16, kBridgeAdmissionNow, {Operation::MutationTool{ZolvatMCPTool::status, {}, validateToolCall(ZolvatMCPTool::status, {}).requestSHA256, std::nullopt}}),
         BridgeAdmissionCase::invalidToolCall},
        {wrongDigest, BridgeAdmissionCase::invalidToolCall},
        {admissionRequest(17, kBridgeAdmissionNow, forgedMutation), BridgeAdmissionCase::invalidToolCall},
        {admissionRequest(18, kBridgeAdmissionNow, {Operation::ReadTool{ZolvatMCPTool::status, {{"x", 1}}, std::string(64, '0')}}),
         BridgeAdmissionCase::invalidToolCall},
    };
    for (const auto& [candidate, expected] : cases) {
        // A new admission for each case keeps remembered identifiers and nonces from turning an
        // expected error into a replay.
        ZolvatMCPBridgeAdmission admission;
        EXPECT_EQ(admitFailure(admission, candidate), expected) << candidate.nonce;
    }
}

TEST(ZolvatMCPBridgeAdmissionTests, RemembersRequestsForFiveSeconds) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admitFailure(admission, admissionRequest(1)), std::nullopt);
    EXPECT_EQ(admitFailure(admission, admissionRequest(1)), BridgeAdmissionCase::replayedRequest);
    auto sameNonce = admissionRequest(2);
    // New identifier, old nonce. Together with the reversed case below it shows that a match on
    // either one is enough for a replay.
    sameNonce.nonce = admissionRequest(1).nonce;
    EXPECT_EQ(admitFailure(admission, sameNonce), BridgeAdmissionCase::replayedRequest);
    auto sameID = admissionRequest(3);
    sameID.requestID = admissionRequest(1).requestID;
    EXPECT_EQ(admitFailure(admission, sameID), BridgeAdmissionCase::replayedRequest);

    // A request refused for its tool call still used up its identifier and nonce.
    auto badCall = admissionRequest(4, kBridgeAdmissionNow, {Operation::ReadTool{ZolvatMCPTool::status, {}, std::string(64, '0')}});
    // The first try gets as far as the tool call check. The second stops earlier, which puts the
    // replay check before the tool call check.
    EXPECT_EQ(admitFailure(admission, badCall), BridgeAdmissionCase::invalidToolCall);
    EXPECT_EQ(admitFailure(admission, badCall), BridgeAdmissionCase::replayedRequest);

    // Refused before the clock check: not remembered, nothing pruned.
    auto malformed = admissionRequest(5);
    malformed.nonce = "short";
    // At 9000 ms past the base both remembered requests are outside the window, so a pruning pass
    // would have emptied the memory.
    EXPECT_EQ(admitFailure(admission, malformed, kBridgeAdmissionNow + 9000), BridgeAdmissionCase::invalidNonce);
    // The two entries are serials 1 and 4; the refused replays added none.
    EXPECT_EQ(admission.requestIDs.size(), 2u);

    // Exactly 5,000 ms old still counts; one millisecond more and it is forgotten.
    EXPECT_EQ(admitFailure(admission, admissionRequest(1, kBridgeAdmissionNow + 5000), kBridgeAdmissionNow + 5000), BridgeAdmissionCase::replayedRequest);
    // The replay refused one millisecond earlier did not extend the memory of serial 1, whose age
    // still counts from its first admission.
    EXPECT_EQ(admitFailure(admission, admissionRequest(1, kBridgeAdmissionNow + 5001), kBridgeAdmissionNow + 5001), std::nullopt);
    // Serials 1 and 4 were both 5001 ms old and dropped, then serial 1 was recorded anew.
    EXPECT_EQ(admission.requestIDs.size(), 1u);
    EXPECT_EQ(admission.nonces.size(), 1u);
}

TEST(ZolvatMCPBridgeAdmissionTests, EachRequestIsForgottenByItsOwnAdmissionTimeWhenTheClockStepsBack) {
    ZolvatMCPBridgeAdmission admission;
    // The issue time moves with the clock, so that the freshness check passes and only the memory
    // is under test.
    EXPECT_EQ(admitFailure(admission, admissionRequest(1, kBridgeAdmissionNow + 3000), kBridgeAdmissionNow + 3000), std::nullopt);
    // Admitted later, but by a clock set three seconds back.
    EXPECT_EQ(admitFailure(admission, admissionRequest(2, kBridgeAdmissionNow), kBridgeAdmissionNow), std::nullopt);

    // Serial 2 is now 5001 ms old and is dropped, while serial 1 is 2001 ms old and stays. The
    // older entry was added second, so pruning that stops at the first fresh entry would miss it.
    EXPECT_EQ(admitFailure(admission, admissionRequest(3, kBridgeAdmissionNow + 5001), kBridgeAdmissionNow + 5001), std::nullopt);
    EXPECT_EQ(admitFailure(admission, admissionRequest(2, kBridgeAdmissionNow + 5001), kBridgeAdmissionNow + 5001), std::nullopt);
    // Serial 1 was admitted at +3000, so it is still held although serial 2, admitted after it,
    // has gone.
    EXPECT_EQ(admitFailure(admission, admissionRequest(1, kBridgeAdmissionNow + 5001), kBridgeAdmissionNow + 5001), BridgeAdmissionCase::replayedRequest);
}

TEST(ZolvatMCPBridgeAdmissionTests, HoldsAtMost256RecentRequests) {
    ZolvatMCPBridgeAdmission admission;
    for (int serial = 0; serial < 255; ++serial) {
        // Stops at the first refusal, because the counts below make sense only with all 255
        // admitted.
        ASSERT_EQ(admitFailure(admission, admissionRequest(serial, kBridgeAdmissionNow), kBridgeAdmissionNow), std::nullopt) << serial;
    }
    // Fills the last place one millisecond later than the rest, so that it outlives them in the
    // final step.
    EXPECT_EQ(admitFailure(admission, admissionRequest(255, kBridgeAdmissionNow + 1), kBridgeAdmissionNow + 1), std::nullopt);
    // The limit refuses the newcomer instead of pushing out an older entry, which would open that
    // entry to replay.
    EXPECT_EQ(admitFailure(admission, admissionRequest(256, kBridgeAdmissionNow + 2), kBridgeAdmissionNow + 2), BridgeAdmissionCase::requestLimitExceeded);
    EXPECT_EQ(admission.requestIDs.size(), 256u);
    // Once the first 255 pass the window they are dropped and requests are admitted again.
    EXPECT_EQ(admitFailure(admission, admissionRequest(257, kBridgeAdmissionNow + 5001), kBridgeAdmissionNow + 5001), std::nullopt);
    // The request admitted at +1 is exactly 5000 ms old and still held; the new one makes two.
    EXPECT_EQ(admission.requestIDs.size(), 2u);
}

TEST(ZolvatMCPBridgeAdmissionTests, ReadOnlyAdmissionRefusesMutations) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admission.admitReadOnly(admissionRequest(1), kClient, kBridgeAdmissionNow), validateToolCall(ZolvatMCPTool::status, {}));
    // Health carries no tool call, so an empty result here is success and not a refusal.
    EXPECT_EQ(admission.admitReadOnly(admissionRequest(2, kBridgeAdmissionNow, {Operation::Health{}}), kClient, kBridgeAdmissionNow), std::nullopt);
    try {
        admission.admitReadOnly(admissionRequest(3, kBridgeAdmissionNow, mutationOperation()), kClient, kBridgeAdmissionNow);
        // Reached only when nothing was thrown.
        FAIL() << "a mutation passed the read-only admission";
    } catch (const ZolvatMCPBridgeAdmissionError& error) {
        EXPECT_EQ(error.kind(), BridgeAdmissionCase::mutationUnavailable);
    }
    // The refused mutation is counted as well: its identifier and nonce are used up before the
    // read-only rule turns it away.
    EXPECT_EQ(admission.requestIDs.size(), 3u);
}

TEST(ZolvatMCPBridgeRequestFactoryTests, MakesFreshRequestsWithRoundedTimes) {
    // The fraction is 12.5 ms, so the expected time ends in 013; cutting it off would give 012.
    Date now = Date::fromTimeIntervalSince1970(1700000000.0125);
    // Sets drop duplicates, so 20 entries at the end mean that no nonce or identifier came up
    // twice.
    std::set<std::string> nonces;
    std::set<UUID> ids;
    for (int i = 0; i < 20; ++i) {
        auto made = ZolvatMCPBridgeRequestFactory::makeRequest(kClient, now, {Operation::Health{}});
        EXPECT_EQ(made.protocolVersion, 1);
        EXPECT_EQ(made.clientInstanceID, kClient);
        EXPECT_EQ(made.issuedAtMilliseconds, 1700000000013);
        EXPECT_EQ(made.nonce.size(), 64u);
        EXPECT_EQ(made.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        nonces.insert(made.nonce);
        ids.insert(made.requestID);
    }
    EXPECT_EQ(nonces.size(), 20u);
    EXPECT_EQ(ids.size(), 20u);

    // A predictable byte source makes the nonce checkable: 32 bytes from 0 to 31, each written as
    // two lowercase hex digits in order.
    auto counting = [](std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i);
    };
    EXPECT_EQ(ZolvatMCPBridgeRequestFactory::makeRequest(kClient, now, {Operation::Health{}}, counting).nonce,
              "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

    // A failing byte source must surface as the factory's own error, with no request returned.
    auto broken = [](std::uint8_t*, std::size_t) { throw CryptoError("no entropy"); };
    EXPECT_THROW(ZolvatMCPBridgeRequestFactory::makeRequest(kClient, now, {Operation::Health{}}, broken),
                 ZolvatMCPBridgeRequestFactoryError);
}

TEST(ZolvatMCPBridgeResponseValidatorTests, AcceptsOnlyTheAnswerToThisRequest) {
    const auto sent = admissionRequest(1);
    // A matching answer repeats the identifier, client and nonce of the request and adds the
    // server's identifier and time.
    const ZolvatMCPBridgeResponse answer{1, sent.requestID, sent.clientInstanceID, sent.nonce, kServer, kBridgeAdmissionNow,
                                         {ZolvatMCPBridgeResult::Refused{ZolvatMCPBridgeRefusal::unavailable}}};
    // The defaults describe a valid setting, so each check below changes one thing at a time.
    auto failure = [&](const ZolvatMCPBridgeResponse& response, std::int64_t now = kBridgeAdmissionNow,
                       const UUID& server = kServer) -> std::optional<BridgeAdmissionCase> {
        return testing::thrownCase<ZolvatMCPBridgeAdmissionError>([&] {
            ZolvatMCPBridgeResponseValidator::validate(response, sent, server, now);
        });
    };
    EXPECT_EQ(ZolvatMCPBridgeResponseValidator::validate(answer, sent, kServer, kBridgeAdmissionNow), answer.result);
    EXPECT_EQ(failure(answer, kBridgeAdmissionNow + 5000), std::nullopt);
    EXPECT_EQ(failure(answer, kBridgeAdmissionNow - 5000), std::nullopt);
    EXPECT_EQ(failure(answer, kBridgeAdmissionNow - 6000), BridgeAdmissionCase::staleRequest);  // from the future, still "stale"
    EXPECT_EQ(failure(answer, kBridgeAdmissionNow + 5001), BridgeAdmissionCase::staleRequest);
    // The answer is intact, but the caller expects another server.
    EXPECT_EQ(failure(answer, kBridgeAdmissionNow, UUID::random()), BridgeAdmissionCase::invalidIdentity);

    auto versioned = answer;
    versioned.protocolVersion = 2;
    EXPECT_EQ(failure(versioned), BridgeAdmissionCase::unsupportedProtocolVersion);
    auto otherRequest = answer;
    otherRequest.requestID = admissionRequest(2).requestID;
    EXPECT_EQ(failure(otherRequest), BridgeAdmissionCase::invalidIdentity);
    auto otherClient = answer;
    otherClient.clientInstanceID = kServer;
    EXPECT_EQ(failure(otherClient), BridgeAdmissionCase::invalidIdentity);
    auto otherNonce = answer;
    // Swaps the last digit for another valid one, so the nonce keeps its form and merely differs
    // from the one sent. The error is invalidIdentity, not the invalidNonce that admission gives
    // for a badly formed nonce.
    otherNonce.nonce[63] = otherNonce.nonce[63] == '0' ? '1' : '0';
    EXPECT_EQ(failure(otherNonce), BridgeAdmissionCase::invalidIdentity);
    auto overflow = answer;
    // The age of this time exceeds the 64-bit range, so the validator has to report it as stale
    // without relying on a plain subtraction.
    overflow.respondedAtMilliseconds = INT64_MIN;
    EXPECT_EQ(failure(overflow), BridgeAdmissionCase::staleRequest);
}

}  // namespace
}  // namespace zolvat
