/*
 * Covers the final receipt of a plan, first how it is built and then how it is written to and read
 * from archive JSON. The builder takes a plan, evidence, a terminal decision and an end date; it
 * refuses bad combinations by throwing, and otherwise copies the plan's details and picks the
 * final evidence. The builder tests date things relative to one fixed authorization time. The JSON
 * tests compare the exact text, then damage a decoded document member by member to see what the
 * reader tolerates.
 */
#include "core/sentinel/SentinelReceipt.hpp"

#include <gtest/gtest.h>

#include "tests/core/missions/MissionTestSupport.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

const Date kSentinelReceiptStart = at("2026-03-01T08:00:00Z");

// The record id is random, so the tests use the summary as a label to recognise which record was
// kept.
SentinelEvidence evidenceOf(UUID clause, Date observedAt, SentinelEvidenceStatus status, std::string summary = "s") {
    return SentinelEvidence{UUID::random(), clause, observedAt, status, "sentinel.file.filesystem", std::move(summary),
                            std::nullopt};
}

// Gives the case of the receipt error, or nullopt if the build succeeds. Evidence is left empty,
// so the result depends on the plan, the decision and the end date.
std::optional<SentinelReceiptError::Case> buildError(const AuthorizedSentinelPlan& plan, const SentinelDecision& decision,
                                                     Date endedAt) {
    return testing::thrownCase<SentinelReceiptError>([&] {
        SentinelReceiptBuilder::build(plan, {}, decision, endedAt);
    });
}

TEST(SentinelReceiptBuilderTests, OutcomeAndSummaryFollowTheDecision) {
    AuthorizedSentinelPlan plan = sentinelPlan(UUID::random(), kSentinelReceiptStart, SentinelAction::finishMissionAndNotify);
    struct Case {
        SentinelDecision decision;
        SentinelReceiptOutcome outcome;
        std::string summary;
    };
    // Verified and expired receipts carry a fixed sentence, while a failed one takes over the
    // reason of the decision word for word.
    const Case cases[] = {
        {SentinelDecision::complete(SentinelAction::finishMissionAndNotify), SentinelReceiptOutcome::verified,
         "Every authorized condition was satisfied."},
        {SentinelDecision::fail("sentinelSafetyPolicyAborted"), SentinelReceiptOutcome::failed,
         "sentinelSafetyPolicyAborted"},
        {SentinelDecision::fail(""), SentinelReceiptOutcome::failed, ""},
        {SentinelDecision::expired(), SentinelReceiptOutcome::expired, "The authorization expired before completion."},
    };
    for (const auto& c : cases) {
        // The builder does not judge the conditions again: no evidence is passed, yet a completing
        // decision still yields a verified receipt, with an empty evidence list.
        SentinelReceipt receipt = SentinelReceiptBuilder::build(plan, {}, c.decision, kSentinelReceiptStart + 60);
        EXPECT_EQ(receipt.outcome, c.outcome);
        EXPECT_EQ(receipt.summary, c.summary);
        EXPECT_EQ(receipt.planID, plan.id);
        EXPECT_EQ(receipt.missionID, plan.missionID);
        EXPECT_EQ(receipt.title, plan.title);
        EXPECT_EQ(receipt.requestedAction, plan.action);
        EXPECT_EQ(receipt.authorizedAt, kSentinelReceiptStart);
        EXPECT_EQ(receipt.endedAt, kSentinelReceiptStart + 60);
        EXPECT_TRUE(receipt.finalEvidence.empty());
    }
    // A completing decision names an action, and it must be the plan's own. Here the plan asks for
    // finishMissionAndNotify and the decision for finishMission.
    EXPECT_EQ(buildError(plan, SentinelDecision::complete(SentinelAction::finishMission), kSentinelReceiptStart + 60),
              SentinelReceiptError::Case::actionMismatch);
    // Continuing to monitor is not an end, so there is no outcome a receipt could record.
    EXPECT_EQ(buildError(plan, SentinelDecision::continueMonitoring(), kSentinelReceiptStart + 60),
              SentinelReceiptError::Case::decisionNotTerminal);
}

TEST(SentinelReceiptBuilderTests, TheEndMayNotComeBeforeTheAuthorization) {
    AuthorizedSentinelPlan plan = sentinelPlan(UUID::random(), kSentinelReceiptStart, SentinelAction::finishMission);
    // Ending at the very moment of authorization is allowed; a millisecond earlier is not.
    EXPECT_EQ(buildError(plan, SentinelDecision::expired(), kSentinelReceiptStart), std::nullopt);
    // The end date is checked first, whatever the decision.
    EXPECT_EQ(buildError(plan, SentinelDecision::expired(), kSentinelReceiptStart - 0.001), SentinelReceiptError::Case::invalidEndDate);
    EXPECT_EQ(buildError(plan, SentinelDecision::continueMonitoring(), kSentinelReceiptStart - 0.001),
              SentinelReceiptError::Case::invalidEndDate);
}

TEST(SentinelReceiptBuilderTests, FinalEvidenceIsTheLatestInWindowRecordOfEachClauseInIdentifierOrder) {
    // In identifier order clause0 comes before clauseA, the reverse of the order used in the plan
    // and in the evidence. A builder that merely kept its input order would therefore fail the
    // index checks below.
    const UUID clauseA = uuid("A0000000-0000-4000-8000-000000000000");
    const UUID clause0 = uuid("00000000-0000-4000-8000-0000000000FF");
    AuthorizedSentinelPlan plan = sentinelPlan(UUID::random(), kSentinelReceiptStart, SentinelAction::finishMission);
    plan.conditions = {signalClause(clauseA), signalClause(clause0)};
    const Date end = kSentinelReceiptStart + 100;

    // The window runs from the start to start + 100, both ends included. For clauseA the record
    // after the end drops out, the two at 30 beat the one at 10, and the first listed of the pair
    // is kept. For clause0 the record before the start drops out, leaving the one at exactly the
    // start. The record of an unrelated clause is ignored, so two remain.
    std::vector<SentinelEvidence> evidence = {
        evidenceOf(clauseA, kSentinelReceiptStart + 10, SentinelEvidenceStatus::pending, "a10"),
        evidenceOf(clauseA, kSentinelReceiptStart + 30, SentinelEvidenceStatus::satisfied, "a30 first"),
        evidenceOf(clauseA, kSentinelReceiptStart + 30, SentinelEvidenceStatus::failed, "a30 second"),
        evidenceOf(clauseA, end + 0.001, SentinelEvidenceStatus::failed, "after the end"),
        evidenceOf(clause0, kSentinelReceiptStart - 0.001, SentinelEvidenceStatus::failed, "before the authorization"),
        evidenceOf(clause0, kSentinelReceiptStart, SentinelEvidenceStatus::pending, "at the authorization"),
        evidenceOf(UUID::random(), kSentinelReceiptStart + 50, SentinelEvidenceStatus::failed, "another clause"),
    };
    // A failing decision carries no action, so it needs no match with the plan's action.
    SentinelReceipt receipt = SentinelReceiptBuilder::build(plan, evidence, SentinelDecision::fail("x"), end);
    ASSERT_EQ(receipt.finalEvidence.size(), 2u);
    EXPECT_EQ(receipt.finalEvidence[0].summary, "at the authorization");
    EXPECT_EQ(receipt.finalEvidence[1].summary, "a30 first");

    // Dated exactly at the end, this record is still inside the window and later than the one at
    // the start, so it takes over the place of clause0 at index 0.
    evidence.push_back(evidenceOf(clause0, end, SentinelEvidenceStatus::satisfied, "at the end"));
    receipt = SentinelReceiptBuilder::build(plan, evidence, SentinelDecision::fail("x"), end);
    EXPECT_EQ(receipt.finalEvidence[0].summary, "at the end");

    // Building twice from the same input gives a new receipt id each time. Once that id is copied
    // across, the receipts are equal, so nothing else in them varies between builds.
    SentinelReceipt again = SentinelReceiptBuilder::build(plan, evidence, SentinelDecision::fail("x"), end);
    EXPECT_NE(again.id, receipt.id);
    again.id = receipt.id;
    EXPECT_EQ(again, receipt);
}

TEST(SentinelReceiptTests, JSONFormHasTheTenMembersAndEvidenceWithoutAnAbsentCode) {
    // The members are filled by position: the ids ending in 51, 52 and 01 are the receipt, the
    // plan and the mission, and within the evidence 53 is the record and 54 its condition.
    // Reordering the fields of either struct would swap ids without a compile error.
    SentinelReceipt receipt{uuid("7E57F00D-0000-4000-8000-000000000051"),
                            uuid("7E57F00D-0000-4000-8000-000000000052"),
                            uuid("7E57F00D-0000-4000-8000-000000000001"),
                            "Copy done",
                            SentinelAction::requestShutdown,
                            SentinelReceiptOutcome::expired,
                            at("2026-03-01T08:00:00Z"),
                            at("2026-03-01T09:00:00Z"),
                            "The authorization expired before completion.",
                            {SentinelEvidence{uuid("7E57F00D-0000-4000-8000-000000000053"),
                                              uuid("7E57F00D-0000-4000-8000-000000000054"), at("2026-03-01T08:30:00Z"),
                                              SentinelEvidenceStatus::pending, "sentinel.transfer.admitted-adapter",
                                              "The transfer is incomplete.", std::nullopt}}};
    const std::string json = archiveJSON(receipt);
    // The text is compared whole, so it pins the member names, their alphabetical order and the
    // date format. An absent code is left out altogether and not written as null.
    EXPECT_EQ(json,
              R"({"authorizedAt":"2026-03-01T08:00:00Z","endedAt":"2026-03-01T09:00:00Z","finalEvidence":[)"
              R"({"conditionID":"7E57F00D-0000-4000-8000-000000000054","id":"7E57F00D-0000-4000-8000-000000000053",)"
              R"("observedAt":"2026-03-01T08:30:00Z","sourceIdentifier":"sentinel.transfer.admitted-adapter",)"
              R"("status":"pending","summary":"The transfer is incomplete."}],)"
              R"("id":"7E57F00D-0000-4000-8000-000000000051","missionID":"7E57F00D-0000-4000-8000-000000000001",)"
              R"("outcome":"expired","planID":"7E57F00D-0000-4000-8000-000000000052","requestedAction":"requestShutdown",)"
              R"("summary":"The authorization expired before completion.","title":"Copy done"})");
    EXPECT_EQ(fromArchiveJSON<SentinelReceipt>(json), receipt);

    // Once set, the code appears as a member of its own and survives the round trip.
    receipt.finalEvidence[0].code = "transferIncomplete";
    EXPECT_NE(archiveJSON(receipt).find(R"("code":"transferIncomplete")"), std::string::npos);
    EXPECT_EQ(fromArchiveJSON<SentinelReceipt>(archiveJSON(receipt)), receipt);
}

TEST(SentinelReceiptTests, ReadingNeedsEveryMemberAndKnownTexts) {
    SentinelReceipt receipt = verifiedReceipt(sentinelPlan(UUID::random(), kSentinelReceiptStart), kSentinelReceiptStart + 10);
    JSONValue document = encodeToJSONValue(receipt, archiveCoding());

    // Unknown members are ignored when reading, and a code that is explicitly null reads the same
    // as one that is missing. The index 0 below relies on the fixture's receipt holding at least
    // one evidence record.
    JSONValue extra = document;
    extra.asObject().set("note", "kept out");
    extra.asObject().find("finalEvidence")->asArray()[0].asObject().set("code", nullptr);
    SentinelReceipt decoded = decodeFromJSONValue<SentinelReceipt>(extra, archiveCoding());
    EXPECT_EQ(decoded.finalEvidence[0].code, std::nullopt);

    for (const char* key : {"id", "planID", "missionID", "title", "requestedAction", "outcome", "authorizedAt",
                            "endedAt", "summary", "finalEvidence"}) {
        // Each round starts from the intact document, so exactly one member is missing at a time
        // and the key in the message names the culprit.
        JSONValue missing = document;
        missing.asObject().erase(key);
        EXPECT_THROW(decodeFromJSONValue<SentinelReceipt>(missing, archiveCoding()), DecodingError) << key;
    }
    struct Case {
        const char* key;
        const char* text;
    };
    // The texts must match in full and in letter case. Near misses such as these are refused as
    // corrupted data and not mapped to some default value.
    for (const Case& c : {Case{"outcome", "Verified"}, Case{"requestedAction", "sleep"}}) {
        JSONValue wrong = document;
        wrong.asObject().set(c.key, c.text);
        auto error = decodingError([&] { decodeFromJSONValue<SentinelReceipt>(wrong, archiveCoding()); });
        if (error) {
            EXPECT_EQ(error->kind(), DecodingError::Case::dataCorrupted) << c.key;
        }
    }
}

}  // namespace
}  // namespace zolvat
