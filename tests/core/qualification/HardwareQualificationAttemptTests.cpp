/*
 * Feeds qualification sessions in different states to the attempt policy and checks which of them
 * it will turn into a report. The histories come from the session policy or from
 * sessionWithPasses, and some are then edited by hand so that their fields no longer agree. Both
 * attemptFailure overloads reduce a call to an optional error, where nullopt means the input was
 * accepted. The last test also sends a report through the encoder and back through the JSON
 * decoder.
 */
#include "core/qualification/HardwareQualificationAttempt.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/SessionFixtures.hpp"

namespace zolvat {
namespace {

using testing::passTime;
using testing::refusal;
using testing::sessionWithPasses;
using AttemptError = HardwareQualificationAttemptError;
using AttemptSession = HardwareQualificationSession;
namespace Attempt = HardwareQualificationAttemptPolicy;
namespace SessionPolicy = HardwareQualificationSessionPolicy;

const Date kLater = passTime(10);

// Drops the report and keeps the error. generatedAt must not fall before the session's last
// update, and kLater lies after the histories used here.
std::optional<AttemptError> attemptFailure(const AttemptSession& session, Date generatedAt = kLater) {
    return refusal<AttemptError>([&] { Attempt::makeReport(session, generatedAt); });
}

// Takes a finished report, so a test can set a claim that makeReport would otherwise work out from
// the session.
std::optional<AttemptError> attemptFailure(const HardwareQualificationAttemptReport& report) {
    return refusal<AttemptError>([&] { Attempt::validate(report); });
}

TEST(HardwareQualificationAttemptTests, ReportsSessionsInEveryConsistentState) {
    const auto start = SessionPolicy::start(testing::fixedUUID(7), testing::qualificationEpoch());
    EXPECT_EQ(attemptFailure(start), std::nullopt);
    EXPECT_EQ(attemptFailure(SessionPolicy::interrupt(start, HardwareQualificationSessionInterruption::userCancelled,
                                               testing::qualificationEpoch())),
              std::nullopt);
    EXPECT_EQ(attemptFailure(sessionWithPasses(3)), std::nullopt);
    EXPECT_EQ(attemptFailure(SessionPolicy::fail(sessionWithPasses(3), HardwareQualificationSessionFailure::topologyChanged,
                                          passTime(3))),
              std::nullopt);
    EXPECT_EQ(attemptFailure(sessionWithPasses(4)), std::nullopt);
    // A receipt refused by the policy is not recorded, so the failed session still reports.
    auto refused = sessionWithPasses(2);
    // The receipt is stamped one second after the time passed to append, so it comes from the
    // future and is refused.
    refused = SessionPolicy::append(testing::healthyReceipt(passTime(2) + 1), refused, passTime(2));
    EXPECT_EQ(attemptFailure(refused), std::nullopt);

    const auto report = Attempt::makeReport(sessionWithPasses(5), kLater);
    EXPECT_TRUE(report.qualifiesHardware);
    EXPECT_FALSE(Attempt::makeReport(sessionWithPasses(2), kLater).qualifiesHardware);
}

TEST(HardwareQualificationAttemptTests, RefusesInconsistentHistories) {
    auto collecting = sessionWithPasses(2);
    // A collecting session must end at its newest receipt. Moving the update time to passTime(2)
    // without a third receipt breaks that.
    collecting.lastUpdatedAt = passTime(2);
    EXPECT_EQ(attemptFailure(collecting), AttemptError::invalidState);
    auto interrupted = SessionPolicy::interrupt(sessionWithPasses(2), HardwareQualificationSessionInterruption::systemWake,
                                                passTime(2));
    // An interruption may come later than the last receipt, so the passTime(2) refused above is
    // accepted here.
    EXPECT_EQ(attemptFailure(interrupted), std::nullopt);
    auto interruptedEarly = interrupted;
    interruptedEarly.lastUpdatedAt = passTime(1) - 1;
    EXPECT_EQ(attemptFailure(interruptedEarly), AttemptError::invalidState);

    // The session is sound here and the report date alone is too early, hence invalidTimeline
    // instead of invalidState.
    EXPECT_EQ(attemptFailure(sessionWithPasses(2), passTime(1) - 1), AttemptError::invalidTimeline);

    // Qualified, then appended once more: five receipts that replay to qualified, status failed.
    auto overfull = sessionWithPasses(5);
    overfull = SessionPolicy::append(testing::healthyReceipt(passTime(5)), overfull, passTime(5));
    EXPECT_EQ(attemptFailure(overfull), AttemptError::invalidState);

    auto forgedReceipt = sessionWithPasses(3);
    // The middle receipt now names a different system from its neighbours, although its text is
    // well formed.
    forgedReceipt.receipts[1].operatingSystemVersion = "Version 26.2 (Build 25C56)";
    EXPECT_EQ(attemptFailure(forgedReceipt), AttemptError::invalidAcceptedReceipt);

    auto schema = sessionWithPasses(1);
    schema.schemaVersion = 2;
    EXPECT_EQ(attemptFailure(schema), AttemptError::unsupportedSchema);
    auto passes = sessionWithPasses(1);
    passes.requiredPassCount = 3;
    EXPECT_EQ(attemptFailure(passes), AttemptError::invalidTimeline);
}

TEST(HardwareQualificationAttemptTests, ClaimMustMatchTheStatusAndDocumentIsCanonical) {
    // Filling the struct directly bypasses makeReport, so validate meets a claim of true over two
    // passes. The next case is the reverse, a denial over five.
    HardwareQualificationAttemptReport claim{1, kLater, true, sessionWithPasses(2)};
    EXPECT_EQ(attemptFailure(claim), AttemptError::forgedQualificationClaim);
    HardwareQualificationAttemptReport denial{1, kLater, false, sessionWithPasses(5)};
    EXPECT_EQ(attemptFailure(denial), AttemptError::forgedQualificationClaim);

    const auto start = SessionPolicy::start(testing::fixedUUID(7), testing::qualificationEpoch());
    const std::string document = stringFromBytes(HardwareQualificationAttemptEncoder::encode(start, kLater));
    // These 44 characters pin the indentation, the spaces around the colon, generatedAt as the
    // first key and a date in whole seconds.
    EXPECT_EQ(document.substr(0, 44), "{\n  \"generatedAt\" : \"2026-03-01T08:03:30Z\",\n");
    EXPECT_NE(document.find("\"receipts\" : [],"), std::string::npos);
    EXPECT_NE(document.find("\"qualifiesHardware\" : false"), std::string::npos);
    const auto decoded = decodeJSON<HardwareQualificationAttemptReport>(document, CodingOptions{DateCodingStrategy::iso8601});
    EXPECT_EQ(decoded, Attempt::makeReport(start, kLater));
}

}  // namespace
}  // namespace zolvat
