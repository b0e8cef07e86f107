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

using Case = ZolvatMCPBridgeAdmissionError::Case;
using Operation = ZolvatMCPBridgeOperation;
using Admitted = ZolvatMCPBridgeAdmittedOperation;
using Object = ZolvatMCPJSONValue::Object;

constexpr std::int64_t kNow = 1700000000000;
const UUID kClient = *UUID::fromString("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B");
const UUID kServer = *UUID::fromString("C0FFEE00-1234-4ABC-8DEF-001122334455");

Operation readOperation(ZolvatMCPTool tool = ZolvatMCPTool::status, const Object& arguments = {}) {
    return {Operation::ReadTool{tool, arguments, validateToolCall(tool, arguments).requestSHA256}};
}

const Object kStart{{"name", "Render"}, {"durationMinutes", 30}};

Operation mutationOperation(const Object& arguments = kStart, std::optional<UUID> approval = std::nullopt) {
    return {Operation::MutationTool{ZolvatMCPTool::startMission, arguments,
                                    validateToolCall(ZolvatMCPTool::startMission, arguments).requestSHA256, approval}};
}

// Distinct identifiers and nonces per serial number.
ZolvatMCPBridgeRequest request(int serial, std::int64_t issuedAt = kNow, Operation operation = readOperation()) {
    UUID::Storage bytes{};
    bytes[15] = static_cast<std::uint8_t>(serial);
    bytes[14] = static_cast<std::uint8_t>(serial >> 8);
    char nonce[65];
    std::snprintf(nonce, sizeof nonce, "%064x", serial);
    return {1, UUID(bytes), kClient, nonce, issuedAt, std::move(operation)};
}

std::optional<Case> admitFailure(ZolvatMCPBridgeAdmission& admission, const ZolvatMCPBridgeRequest& request,
                                 std::int64_t now = kNow) {
    return testing::thrownCase<ZolvatMCPBridgeAdmissionError>([&] { admission.admit(request, kClient, now); });
}

TEST(ZolvatMCPBridgeAdmissionTests, AdmitsReadsMutationsAndHealth) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admission.admit(request(1), kClient, kNow),
              (Admitted{Admitted::Read{validateToolCall(ZolvatMCPTool::status, {})}}));
    UUID approval = UUID::random();
    EXPECT_EQ(admission.admit(request(2, kNow, mutationOperation(kStart, approval)), kClient, kNow),
              (Admitted{Admitted::Mutation{validateToolCall(ZolvatMCPTool::startMission, kStart), approval}}));
    EXPECT_EQ(admission.admit(request(3, kNow, {Operation::Health{}}), kClient, kNow), (Admitted{Admitted::Health{}}));
    EXPECT_EQ(admission.requestIDs.size(), 3u);
    EXPECT_EQ(admission.nonces.size(), 3u);
}

TEST(ZolvatMCPBridgeAdmissionTests, RefusesRequestsInStepOrder) {
    auto withVersion = request(1);
    withVersion.protocolVersion = 2;
    auto stranger = request(2);
    stranger.clientInstanceID = kServer;
    auto upperNonce = request(3);
    upperNonce.nonce[10] = 'A';
    auto shortNonce = request(4);
    shortNonce.nonce.pop_back();
    auto longNonce = request(5);
    longNonce.nonce += "0";
    Object otherArguments{{"name", "Render"}, {"durationMinutes", 31}};
    auto wrongDigest = request(6, kNow, {Operation::ReadTool{ZolvatMCPTool::status, {}, std::string(64, '0')}});
    auto forgedMutation = mutationOperation();
    std::get<Operation::MutationTool>(forgedMutation.value).arguments = otherArguments;

    const std::pair<ZolvatMCPBridgeRequest, std::optional<Case>> cases[] = {
        {request(10, kNow - 5000), std::nullopt},
        {request(11, kNow + 5000), std::nullopt},
        {request(12, kNow - 5001), Case::staleRequest},
        {request(13, kNow + 5001), Case::futureRequest},
        {request(14, INT64_MIN), Case::staleRequest},
        {withVersion, Case::unsupportedProtocolVersion},
        {stranger, Case::invalidIdentity},
        {upperNonce, Case::invalidNonce},
        {shortNonce, Case::invalidNonce},
        {longNonce, Case::invalidNonce},
        {request(15, kNow, readOperation(ZolvatMCPTool::startMission, kStart)), Case::mutationUnavailable},
        {request(16, kNow, {Operation::MutationTool{ZolvatMCPTool::status, {}, validateToolCall(ZolvatMCPTool::status, {}).requestSHA256, std::nullopt}}),
         Case::invalidToolCall},
        {wrongDigest, Case::invalidToolCall},
        {request(17, kNow, forgedMutation), Case::invalidToolCall},
        {request(18, kNow, {Operation::ReadTool{ZolvatMCPTool::status, {{"x", 1}}, std::string(64, '0')}}),
         Case::invalidToolCall},
    };
    for (const auto& [candidate, expected] : cases) {
        ZolvatMCPBridgeAdmission admission;
        EXPECT_EQ(admitFailure(admission, candidate), expected) << candidate.nonce;
    }
}

TEST(ZolvatMCPBridgeAdmissionTests, RemembersRequestsForFiveSeconds) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admitFailure(admission, request(1)), std::nullopt);
    EXPECT_EQ(admitFailure(admission, request(1)), Case::replayedRequest);
    auto sameNonce = request(2);
    sameNonce.nonce = request(1).nonce;
    EXPECT_EQ(admitFailure(admission, sameNonce), Case::replayedRequest);
    auto sameID = request(3);
    sameID.requestID = request(1).requestID;
    EXPECT_EQ(admitFailure(admission, sameID), Case::replayedRequest);

    // A request refused for its tool call still used up its identifier and nonce.
    auto badCall = request(4, kNow, {Operation::ReadTool{ZolvatMCPTool::status, {}, std::string(64, '0')}});
    EXPECT_EQ(admitFailure(admission, badCall), Case::invalidToolCall);
    EXPECT_EQ(admitFailure(admission, badCall), Case::replayedRequest);

    // Refused before the clock check: not remembered, nothing pruned.
    auto malformed = request(5);
    malformed.nonce = "short";
    EXPECT_EQ(admitFailure(admission, malformed, kNow + 9000), Case::invalidNonce);
    EXPECT_EQ(admission.requestIDs.size(), 2u);

    // Exactly 5,000 ms old still counts; one millisecond more and it is forgotten.
    EXPECT_EQ(admitFailure(admission, request(1, kNow + 5000), kNow + 5000), Case::replayedRequest);
    EXPECT_EQ(admitFailure(admission, request(1, kNow + 5001), kNow + 5001), std::nullopt);
    EXPECT_EQ(admission.requestIDs.size(), 1u);
    EXPECT_EQ(admission.nonces.size(), 1u);
}

TEST(ZolvatMCPBridgeAdmissionTests, EachRequestIsForgottenByItsOwnAdmissionTimeWhenTheClockStepsBack) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admitFailure(admission, request(1, kNow + 3000), kNow + 3000), std::nullopt);
    // Admitted later, but by a clock set three seconds back.
    EXPECT_EQ(admitFailure(admission, request(2, kNow), kNow), std::nullopt);

    EXPECT_EQ(admitFailure(admission, request(3, kNow + 5001), kNow + 5001), std::nullopt);
    EXPECT_EQ(admitFailure(admission, request(2, kNow + 5001), kNow + 5001), std::nullopt);
    EXPECT_EQ(admitFailure(admission, request(1, kNow + 5001), kNow + 5001), Case::replayedRequest);
}

TEST(ZolvatMCPBridgeAdmissionTests, HoldsAtMost256RecentRequests) {
    ZolvatMCPBridgeAdmission admission;
    for (int serial = 0; serial < 255; ++serial) {
        ASSERT_EQ(admitFailure(admission, request(serial, kNow), kNow), std::nullopt) << serial;
    }
    EXPECT_EQ(admitFailure(admission, request(255, kNow + 1), kNow + 1), std::nullopt);
    EXPECT_EQ(admitFailure(admission, request(256, kNow + 2), kNow + 2), Case::requestLimitExceeded);
    EXPECT_EQ(admission.requestIDs.size(), 256u);
    // Once the first 255 pass the window they are dropped and requests are admitted again.
    EXPECT_EQ(admitFailure(admission, request(257, kNow + 5001), kNow + 5001), std::nullopt);
    EXPECT_EQ(admission.requestIDs.size(), 2u);
}

TEST(ZolvatMCPBridgeAdmissionTests, ReadOnlyAdmissionRefusesMutations) {
    ZolvatMCPBridgeAdmission admission;
    EXPECT_EQ(admission.admitReadOnly(request(1), kClient, kNow), validateToolCall(ZolvatMCPTool::status, {}));
    EXPECT_EQ(admission.admitReadOnly(request(2, kNow, {Operation::Health{}}), kClient, kNow), std::nullopt);
    try {
        admission.admitReadOnly(request(3, kNow, mutationOperation()), kClient, kNow);
        FAIL() << "a mutation passed the read-only admission";
    } catch (const ZolvatMCPBridgeAdmissionError& error) {
        EXPECT_EQ(error.kind(), Case::mutationUnavailable);
    }
    EXPECT_EQ(admission.requestIDs.size(), 3u);
}

TEST(ZolvatMCPBridgeRequestFactoryTests, MakesFreshRequestsWithRoundedTimes) {
    Date now = Date::fromTimeIntervalSince1970(1700000000.0125);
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

    auto counting = [](std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i);
    };
    EXPECT_EQ(ZolvatMCPBridgeRequestFactory::makeRequest(kClient, now, {Operation::Health{}}, counting).nonce,
              "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

    auto broken = [](std::uint8_t*, std::size_t) { throw CryptoError("no entropy"); };
    EXPECT_THROW(ZolvatMCPBridgeRequestFactory::makeRequest(kClient, now, {Operation::Health{}}, broken),
                 ZolvatMCPBridgeRequestFactoryError);
}

TEST(ZolvatMCPBridgeResponseValidatorTests, AcceptsOnlyTheAnswerToThisRequest) {
    const auto sent = request(1);
    const ZolvatMCPBridgeResponse answer{1, sent.requestID, sent.clientInstanceID, sent.nonce, kServer, kNow,
                                         {ZolvatMCPBridgeResult::Refused{ZolvatMCPBridgeRefusal::unavailable}}};
    auto failure = [&](const ZolvatMCPBridgeResponse& response, std::int64_t now = kNow,
                       const UUID& server = kServer) -> std::optional<Case> {
        return testing::thrownCase<ZolvatMCPBridgeAdmissionError>([&] {
            ZolvatMCPBridgeResponseValidator::validate(response, sent, server, now);
        });
    };
    EXPECT_EQ(ZolvatMCPBridgeResponseValidator::validate(answer, sent, kServer, kNow), answer.result);
    EXPECT_EQ(failure(answer, kNow + 5000), std::nullopt);
    EXPECT_EQ(failure(answer, kNow - 5000), std::nullopt);
    EXPECT_EQ(failure(answer, kNow - 6000), Case::staleRequest);  // from the future, still "stale"
    EXPECT_EQ(failure(answer, kNow + 5001), Case::staleRequest);
    EXPECT_EQ(failure(answer, kNow, UUID::random()), Case::invalidIdentity);

    auto versioned = answer;
    versioned.protocolVersion = 2;
    EXPECT_EQ(failure(versioned), Case::unsupportedProtocolVersion);
    auto otherRequest = answer;
    otherRequest.requestID = request(2).requestID;
    EXPECT_EQ(failure(otherRequest), Case::invalidIdentity);
    auto otherClient = answer;
    otherClient.clientInstanceID = kServer;
    EXPECT_EQ(failure(otherClient), Case::invalidIdentity);
    auto otherNonce = answer;
    otherNonce.nonce[63] = otherNonce.nonce[63] == '0' ? '1' : '0';
    EXPECT_EQ(failure(otherNonce), Case::invalidIdentity);
    auto overflow = answer;
    overflow.respondedAtMilliseconds = INT64_MIN;
    EXPECT_EQ(failure(overflow), Case::staleRequest);
}

}  // namespace
}  // namespace zolvat
