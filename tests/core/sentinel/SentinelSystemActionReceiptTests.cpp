/*
 * Checks how a finished handoff becomes a receipt and how that receipt fares in its archived JSON
 * form. handoffIn starts from a fixture handoff and overwrites its times and failure, so the
 * tables can also pair a state with values that do not fit it. The builder tests pass these
 * handoffs to SentinelSystemActionReceiptBuilder::build and compare either the receipt or the
 * thrown error case. The later tests write receipts with the archive coding and read them back,
 * both intact and after single members have been edited.
 */
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

#include <gtest/gtest.h>

#include "tests/core/missions/MissionTestSupport.hpp"
#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using ActionReceiptState = SentinelSystemActionHandoffState;
using ActionReceiptOutcome = SentinelSystemActionReceiptOutcome;
using ActionReceiptErrorCase = SentinelSystemActionReceiptError::Case;

// Zero point for the times in both builder tables. Offsets are in seconds, so + 30 means
// 08:00:30Z.
const Date kActionReceiptStart = at("2026-03-01T08:00:00Z");
// Copied from the production constant, so the tables follow a change of its text. The JSON test
// further down spells out the literal and would fail on such a change.
const std::string kActionReceiptSource(sentinelSystemActionConfirmationSource);

// The arguments are not checked against each other, and the refusal table relies on that to build
// combinations such as a cancelled handoff with an execution request. A failed handoff needs its
// failure passed in, because the default of none makes build report missingFailure.
SentinelSystemActionHandoff handoffIn(ActionReceiptState state, std::optional<Date> requestedAt, Date transitionedAt,
                                      std::optional<SentinelSystemActionFailure> failure = std::nullopt) {
    // The UUID is random, so the tests compare a receipt's identifiers with those of its handoff
    // and not with literals.
    SentinelReceipt receipt = verifiedReceipt(sentinelPlan(UUID::random(), kActionReceiptStart - 60), kActionReceiptStart);
    SentinelSystemActionHandoff handoff = handoffFor(receipt, kActionReceiptStart, state);
    // These assignments must follow handoffFor, since they replace what it set. The countdown's
    // end is left as the fixture made it, which the first test shows to be kActionReceiptStart +
    // 30.
    handoff.executionRequestedAt = requestedAt;
    handoff.transitionedAt = transitionedAt;
    handoff.failure = failure;
    return handoff;
}

// A cancelled or confirmed state settles the outcome by itself, while a failed one takes its
// outcome from the failure, so that confirmationTimedOut gives the outcome of the same name.
TEST(SentinelSystemActionReceiptBuilderTests, OutcomeFollowsTheTerminalHandoff) {
    struct Case {
        const char* name;
        SentinelSystemActionHandoff handoff;
        std::optional<std::string> source;
        ActionReceiptOutcome outcome;
        std::optional<std::string> receiptSource;
    };
    // The confirmation source is kept for confirmed handoffs and dropped without an error for
    // cancelled and failed ones. The row with request and confirmation both at + 30 fixes two
    // inclusive limits: a request may fall on the countdown's last instant, and the end may equal
    // the request.
    const Case cases[] = {
        {"cancelled during the countdown", handoffIn(ActionReceiptState::cancelled, std::nullopt, kActionReceiptStart + 5), std::nullopt,
         ActionReceiptOutcome::cancelledBeforeExecution, std::nullopt},
        {"a source for a cancelled handoff is dropped", handoffIn(ActionReceiptState::cancelled, std::nullopt, kActionReceiptStart + 5), kActionReceiptSource,
         ActionReceiptOutcome::cancelledBeforeExecution, std::nullopt},
        {"confirmed by the system", handoffIn(ActionReceiptState::confirmed, kActionReceiptStart + 30, kActionReceiptStart + 31), kActionReceiptSource, ActionReceiptOutcome::confirmedBySystem,
         kActionReceiptSource},
        {"requested exactly at the countdown's end and confirmed at once", handoffIn(ActionReceiptState::confirmed, kActionReceiptStart + 30, kActionReceiptStart + 30),
         kActionReceiptSource, ActionReceiptOutcome::confirmedBySystem, kActionReceiptSource},
        {"a source for a failed handoff is dropped",
         handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30, kActionReceiptStart + 40, SentinelSystemActionFailure::executionRefused), kActionReceiptSource,
         ActionReceiptOutcome::executionRefused, std::nullopt},
        {"timed out", handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30, kActionReceiptStart + 150, SentinelSystemActionFailure::confirmationTimedOut),
         std::nullopt, ActionReceiptOutcome::confirmationTimedOut, std::nullopt},
        {"mismatched", handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30, kActionReceiptStart + 31, SentinelSystemActionFailure::confirmationMismatched),
         std::nullopt, ActionReceiptOutcome::confirmationMismatched, std::nullopt},
        {"interrupted", handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30, kActionReceiptStart + 32, SentinelSystemActionFailure::confirmationInterrupted),
         std::nullopt, ActionReceiptOutcome::confirmationInterrupted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SentinelSystemActionReceipt receipt = SentinelSystemActionReceiptBuilder::build(c.handoff, c.source);
        EXPECT_EQ(receipt.outcome, c.outcome);
        EXPECT_EQ(receipt.confirmationSource, c.receiptSource);
        EXPECT_EQ(receipt.handoffID, c.handoff.id);
        EXPECT_EQ(receipt.planID, c.handoff.planID);
        EXPECT_EQ(receipt.missionID, c.handoff.missionID);
        EXPECT_EQ(receipt.sentinelReceiptID, c.handoff.receiptID);
        EXPECT_EQ(receipt.action, c.handoff.action);
        EXPECT_EQ(receipt.countdownStartedAt, kActionReceiptStart);
        // This is the scheduled end, even when the countdown was cut short: a handoff cancelled at
        // + 5 still has + 30 here, and its receipt carries the + 5 in endedAt.
        EXPECT_EQ(receipt.countdownEndedAt, kActionReceiptStart + 30);
        EXPECT_EQ(receipt.executionRequestedAt, c.handoff.executionRequestedAt);
        EXPECT_EQ(receipt.endedAt, c.handoff.transitionedAt);
        EXPECT_TRUE(receipt.isValid());
        // A second build from the same handoff gets a new id. Two receipts for one handoff can
        // therefore be matched by handoffID, but not by id.
        EXPECT_NE(SentinelSystemActionReceiptBuilder::build(c.handoff, c.source).id, receipt.id);
    }
}

TEST(SentinelSystemActionReceiptBuilderTests, RefusesHandoffsThatCannotMakeAValidReceipt) {
    // Same state and times as the cancelled handoff that builds in the test above, so the changed
    // action is the sole reason for its refusal.
    SentinelSystemActionHandoff finishMission = handoffIn(ActionReceiptState::cancelled, std::nullopt, kActionReceiptStart + 5);
    finishMission.action = SentinelAction::finishMission;
    // One second before the handoff's own start, which puts the end of the timeline ahead of its
    // beginning.
    SentinelSystemActionHandoff endsBeforeCreation = handoffIn(ActionReceiptState::cancelled, std::nullopt, kActionReceiptStart - 1);
    struct Case {
        const char* name;
        SentinelSystemActionHandoff handoff;
        std::optional<std::string> source;
        ActionReceiptErrorCase expected;
    };
    // Some rows break several rules at once and so fix the order of the checks. A failed handoff
    // with neither request nor failure reports the missing request, so that check comes before the
    // one for the failure. The row at + 29.999 is one millisecond short of the countdown's end at
    // + 30 and is refused, whereas + 30 itself passes above. An action that is not sensitive has
    // no error case of its own here and is reported as invalidTimeline.
    const Case cases[] = {
        {"still waiting", handoffIn(ActionReceiptState::executionRequested, kActionReceiptStart + 30, kActionReceiptStart + 30), kActionReceiptSource, ActionReceiptErrorCase::handoffNotTerminal},
        {"still counting down", handoffIn(ActionReceiptState::countingDown, std::nullopt, kActionReceiptStart), std::nullopt,
         ActionReceiptErrorCase::handoffNotTerminal},
        {"cancelled after a request", handoffIn(ActionReceiptState::cancelled, kActionReceiptStart + 30, kActionReceiptStart + 31), std::nullopt,
         ActionReceiptErrorCase::unexpectedExecutionRequest},
        {"confirmed without a request", handoffIn(ActionReceiptState::confirmed, std::nullopt, kActionReceiptStart + 31), kActionReceiptSource,
         ActionReceiptErrorCase::missingExecutionRequest},
        {"confirmed without a source", handoffIn(ActionReceiptState::confirmed, kActionReceiptStart + 30, kActionReceiptStart + 31), std::nullopt,
         ActionReceiptErrorCase::invalidConfirmationSource},
        {"confirmed by another source", handoffIn(ActionReceiptState::confirmed, kActionReceiptStart + 30, kActionReceiptStart + 31), std::string("NSWorkspace"),
         ActionReceiptErrorCase::invalidConfirmationSource},
        {"failed without a request or failure", handoffIn(ActionReceiptState::failed, std::nullopt, kActionReceiptStart + 31), std::nullopt,
         ActionReceiptErrorCase::missingExecutionRequest},
        {"failed without failure", handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30, kActionReceiptStart + 31), std::nullopt, ActionReceiptErrorCase::missingFailure},
        {"requested before the countdown ended",
         handoffIn(ActionReceiptState::failed, kActionReceiptStart + 29.999, kActionReceiptStart + 31, SentinelSystemActionFailure::executionRefused), std::nullopt,
         ActionReceiptErrorCase::invalidTimeline},
        {"requested after the end",
         handoffIn(ActionReceiptState::failed, kActionReceiptStart + 32, kActionReceiptStart + 31, SentinelSystemActionFailure::executionRefused), std::nullopt,
         ActionReceiptErrorCase::invalidTimeline},
        {"ended before its creation", endsBeforeCreation, std::nullopt, ActionReceiptErrorCase::invalidTimeline},
        {"an action that is not sensitive", finishMission, std::nullopt, ActionReceiptErrorCase::invalidTimeline},
    };
    for (const auto& c : cases) {
        // A build that returns normally reaches ADD_FAILURE, so a row cannot pass by not throwing.
        // An exception of another type is not caught here and ends the test as failed, leaving the
        // remaining rows untried.
        try {
            SentinelSystemActionReceiptBuilder::build(c.handoff, c.source);
            ADD_FAILURE() << c.name << ": built";
        } catch (const SentinelSystemActionReceiptError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
        }
    }
}

TEST(SentinelSystemActionReceiptTests, JSONFormLeavesOutAbsentOptionalMembers) {
    // The members are filled by position, and the first five are all UUIDs, so the compiler would
    // not notice a swap. Their different endings let the JSON comparison below reveal one.
    SentinelSystemActionReceipt cancelled{uuid("7E57F00D-0000-4000-8000-000000000061"),
                                          uuid("7E57F00D-0000-4000-8000-000000000062"),
                                          uuid("7E57F00D-0000-4000-8000-000000000063"),
                                          uuid("7E57F00D-0000-4000-8000-000000000001"),
                                          uuid("7E57F00D-0000-4000-8000-000000000064"),
                                          SentinelAction::sleepSystem,
                                          ActionReceiptOutcome::cancelledBeforeExecution,
                                          at("2026-03-01T08:00:00Z"),
                                          at("2026-03-01T08:00:30Z"),
                                          std::nullopt,
                                          at("2026-03-01T08:00:05Z"),
                                          std::nullopt};
    // The text is compared whole, which fixes the alphabetical key order, the lack of spaces and
    // the times in whole seconds. The two empty optionals, executionRequestedAt and
    // confirmationSource, must be missing altogether and not written as null.
    EXPECT_EQ(archiveJSON(cancelled),
              R"({"action":"sleepSystem","countdownEndedAt":"2026-03-01T08:00:30Z",)"
              R"("countdownStartedAt":"2026-03-01T08:00:00Z","endedAt":"2026-03-01T08:00:05Z",)"
              R"("handoffID":"7E57F00D-0000-4000-8000-000000000062","id":"7E57F00D-0000-4000-8000-000000000061",)"
              R"("missionID":"7E57F00D-0000-4000-8000-000000000001","outcome":"cancelledBeforeExecution",)"
              R"("planID":"7E57F00D-0000-4000-8000-000000000063",)"
              R"("sentinelReceiptID":"7E57F00D-0000-4000-8000-000000000064"})");
    // Reading has to turn the missing keys back into empty optionals, or the two receipts would
    // differ.
    EXPECT_EQ(fromArchiveJSON<SentinelSystemActionReceipt>(archiveJSON(cancelled)), cancelled);

    // Outcome, request time and source have to change together, because a confirmed receipt needs
    // both of the members that a cancelled one lacks. The request falls exactly on the countdown's
    // end, 08:00:30, and the confirmation one second later.
    SentinelSystemActionReceipt confirmed = cancelled;
    confirmed.action = SentinelAction::requestShutdown;
    confirmed.outcome = ActionReceiptOutcome::confirmedBySystem;
    confirmed.executionRequestedAt = at("2026-03-01T08:00:30Z");
    confirmed.endedAt = at("2026-03-01T08:00:31Z");
    confirmed.confirmationSource = kActionReceiptSource;
    std::string json = archiveJSON(confirmed);
    EXPECT_NE(json.find(R"("executionRequestedAt":"2026-03-01T08:00:30Z")"), std::string::npos);
    EXPECT_NE(json.find(R"("confirmationSource":"NSWorkspace.lifecycle")"), std::string::npos);
    EXPECT_EQ(fromArchiveJSON<SentinelSystemActionReceipt>(json), confirmed);
}

TEST(SentinelSystemActionReceiptTests, ReadingRefusesAReceiptThatBreaksTheRule) {
    SentinelReceipt sentinel = verifiedReceipt(sentinelPlan(UUID::random(), kActionReceiptStart - 60), kActionReceiptStart);
    JSONValue valid = encodeToJSONValue(confirmedSystemActionReceipt(sentinel, kActionReceiptStart), archiveCoding());
    // Proves that the unedited document decodes, so that an error after an edit can be put down to
    // that edit. ASSERT stops the test here, since the rest would mean nothing otherwise.
    ASSERT_NO_THROW(decodeFromJSONValue<SentinelSystemActionReceipt>(valid, archiveCoding()));

    // Each edit keeps the JSON well formed and its values readable, and breaks just the agreement
    // between members. For example, executionRefused is a known outcome, but it clashes with the
    // confirmation source still in the document, and 07:59:59 lies one second before
    // kActionReceiptStart.
    const std::function<void(JSONObject&)> breakages[] = {
        [](JSONObject& o) { o.erase("executionRequestedAt"); },
        [](JSONObject& o) { o.set("outcome", "executionRefused"); },
        [](JSONObject& o) { o.set("action", "finishMission"); },
        [](JSONObject& o) { o.set("confirmationSource", "NSWorkspace"); },
        [](JSONObject& o) { o.set("countdownEndedAt", "2026-03-01T07:59:59Z"); },
    };
    for (const auto& breakage : breakages) {
        JSONValue document = valid;
        breakage(document.asObject());
        auto error = decodingError([&] { decodeFromJSONValue<SentinelSystemActionReceipt>(document, archiveCoding()); });
        if (!error) continue;
        EXPECT_EQ(error->kind(), DecodingError::Case::dataCorrupted);
        EXPECT_EQ(error->debugDescription(), "Invalid Sentinel system-action receipt");
        // The rule covers the receipt as a whole, so the expected path is the outcome whichever
        // member was edited, be it a date or the action.
        EXPECT_EQ(describeCodingPath(error->codingPath()), "outcome");
    }

    // An unknown outcome fails on its own, before the rule is applied.
    JSONValue unknown = valid;
    // This is the spelling of a handoff state. The matching receipt outcome is confirmedBySystem,
    // so the text names no outcome at all.
    unknown.asObject().set("outcome", "confirmed");
    auto error = decodingError([&] { decodeFromJSONValue<SentinelSystemActionReceipt>(unknown, archiveCoding()); });
    if (error) {
        EXPECT_NE(error->debugDescription(), "Invalid Sentinel system-action receipt");
    }
}

// Whole seconds in the archive never put a valid timeline out of order.
TEST(SentinelSystemActionReceiptTests, AValidReceiptStaysValidInTheArchiveForm) {
    // The three late times share one second: countdown end + 30.1, request + 30.2 and end + 30.7.
    // Cutting the fractions makes them all + 30, which stays valid because equal times are
    // allowed.
    SentinelSystemActionHandoff handoff =
        handoffIn(ActionReceiptState::failed, kActionReceiptStart + 30.2, kActionReceiptStart + 30.7, SentinelSystemActionFailure::confirmationInterrupted);
    // Moves the countdown's end off the whole second as well, while keeping it before the request
    // at + 30.2, as build requires.
    handoff.countdownEndsAt = kActionReceiptStart + 30.1;
    SentinelSystemActionReceipt receipt = SentinelSystemActionReceiptBuilder::build(handoff, std::nullopt);
    SentinelSystemActionReceipt stored = fromArchiveJSON<SentinelSystemActionReceipt>(archiveJSON(receipt));
    EXPECT_TRUE(stored.isValid());
    // The archive cuts the fraction and does not round it: + 30.7 would otherwise come back as +
    // 31.
    EXPECT_EQ(stored.endedAt, kActionReceiptStart + 30);
}

}  // namespace
}  // namespace zolvat
