/*
 * Checks what the authorizer refuses before a draft may become an authorized plan. Clauses are
 * validated first, from the title through the count and the identifiers to each condition, and
 * then the time window and the approval of a sensitive action are examined. The order is part of
 * the contract, because only the first fault is reported. The helpers build conditions without
 * checking them, so that invalid values reach the validator, and turn a thrown refusal into an
 * optional that tables can compare.
 */
#include "core/sentinel/SentinelPlanAuthorizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using AuthorizationCase = SentinelAuthorizationError::Case;
using namespace zolvat::testing;

const std::string kAuthorizerDigest(64, 'a');

// Empty when the call throws nothing, so an accepted plan compares equal to an empty optional.
std::optional<AuthorizationCase> authorizationRefusalOf(const std::function<void()>& call) {
    return testing::thrownCase<SentinelAuthorizationError>(call);
}

// Wraps the condition in a clause list that is otherwise valid, with a title and a fresh
// identifier, so a refusal can come only from the condition.
std::optional<AuthorizationCase> clauseRefusal(const SentinelCondition& condition) {
    return authorizationRefusalOf([&] { SentinelPlanAuthorizer::validateClauses("Render", {{UUID::random(), condition}}); });
}

// The URL text must parse, since the result is dereferenced without a check. A web address does
// parse, which lets the tests reach the rule that an executable has to be a file.
SentinelCondition process(std::int32_t pid, const std::string& url) {
    return {SentinelCondition::ProcessExited{SentinelProcessIdentity{pid, *URL::fromString(url), Date(1), {}}}};
}

// Fills the condition's fields directly instead of calling make, so that values such as NaN or a
// 65-digit digest arrive exactly as written.
SentinelCondition file(double quiet, std::optional<std::int64_t> size, std::optional<std::string> digest,
                       std::string url = "file:///tmp/a") {
    return {SentinelCondition::FileStable{SentinelFileCondition{*URL::fromString(url), quiet, size, std::move(digest)}}};
}

// Each path becomes an item of one byte without a digest, leaving the paths, their number and the
// destination as the things under test.
SentinelCondition transfer(std::vector<std::string> paths, std::string destination = "file:///Volumes/B") {
    std::vector<SentinelTransferItem> items;
    for (auto& path : paths) items.push_back(SentinelTransferItem{std::move(path), 1, std::nullopt});
    return {SentinelCondition::TransferComplete{
        SentinelTransferCondition{*URL::fromString(destination), std::move(items), false}}};
}

SentinelCondition signal(std::string connector, std::string name = "render", std::string value = "done") {
    return {SentinelCondition::ExternalSignal{SentinelExternalSignal{std::move(connector), std::move(name), std::move(value)}}};
}

TEST(SentinelPlanAuthorizerTests, EachKindOfTargetHasItsRules) {
    struct Row {
        const char* what;
        SentinelCondition condition;
        std::optional<AuthorizationCase> refusal;
    };
    // The two lists lie on either side of the limit of 64 items. The longer one is copied before
    // its extra path is added, so they differ in that path alone.
    std::vector<std::string> sixtyFour;
    for (int i = 0; i < 64; ++i) sixtyFour.push_back("f" + std::to_string(i));
    std::vector<std::string> sixtyFive = sixtyFour;
    sixtyFive.push_back("extra");
    const std::optional<AuthorizationCase> ok;
    // Most limits are tested on both sides, such as 512 and 513 bytes for a path. NaN needs its
    // own row because every ordered comparison with it is false, so a plain "less than the
    // minimum" test would let it through. The fullwidth digest has 66 bytes but 64 characters,
    // which shows that digits are counted as characters. Paths with different bytes but
    // canonically equal text count as duplicates, and a destination is resolved before it is
    // compared with the root.
    std::vector<Row> rows{
        {"process", process(1, "file:///bin/sh"), ok},
        {"pid 0", process(0, "file:///bin/sh"), AuthorizationCase::invalidProcessIdentity},
        {"negative pid", process(-3, "file:///bin/sh"), AuthorizationCase::invalidProcessIdentity},
        {"web executable", process(5, "https://example.com/sh"), AuthorizationCase::invalidProcessIdentity},
        {"quiet 1.0", file(1.0, 0, std::nullopt), ok},
        {"quiet 0.25", file(0.25, std::nullopt, std::nullopt), AuthorizationCase::invalidFileCondition},
        {"quiet NaN", file(std::nan(""), std::nullopt, std::nullopt), AuthorizationCase::invalidFileCondition},
        {"size -1", file(1, -1, std::nullopt), AuthorizationCase::invalidFileCondition},
        {"upper-case digest", file(1, std::nullopt, std::string(64, 'F')), ok},
        {"fullwidth digest", file(1, std::nullopt, std::string(63, 'a') + "\xEF\xBC\x91"), ok},
        {"63 digits", file(1, std::nullopt, std::string(63, 'a')), AuthorizationCase::invalidFileCondition},
        {"65 digits", file(1, std::nullopt, std::string(65, 'a')), AuthorizationCase::invalidFileCondition},
        {"digit g", file(1, std::nullopt, std::string(63, 'a') + "g"), AuthorizationCase::invalidFileCondition},
        {"web file", file(1, std::nullopt, std::nullopt, "https://example.com/a"), AuthorizationCase::invalidFileCondition},
        {"64 items", transfer(sixtyFour), ok},
        {"65 items", transfer(sixtyFive), AuthorizationCase::invalidTransferManifest},
        {"no items", transfer({}), AuthorizationCase::invalidTransferManifest},
        {"512-byte path", transfer({std::string(512, 'p')}), ok},
        {"513-byte path", transfer({std::string(513, 'p')}), AuthorizationCase::invalidTransferManifest},
        {".a and a..b", transfer({".a", "a..b"}), ok},
        {"/a", transfer({"/a"}), AuthorizationCase::invalidTransferManifest},
        {"a/", transfer({"a/"}), AuthorizationCase::invalidTransferManifest},
        {"a//b", transfer({"a//b"}), AuthorizationCase::invalidTransferManifest},
        {"./a", transfer({"./a"}), AuthorizationCase::invalidTransferManifest},
        {"a/..", transfer({"a/.."}), AuthorizationCase::invalidTransferManifest},
        {"duplicate path", transfer({"a", "a"}), AuthorizationCase::invalidTransferManifest},
        {"canonically equal paths", transfer({"caf\xC3\xA9", "cafe\xCC\x81"}), AuthorizationCase::invalidTransferManifest},
        {"root destination", transfer({"a"}, "file:///"), AuthorizationCase::invalidTransferManifest},
        {"root through ..", transfer({"a"}, "file:///Volumes/.."), AuthorizationCase::invalidTransferManifest},
        {"shortcut connector", signal("com.mervadon.zolvat.shortcut"), ok},
        {"connector with space", signal("com mervadon"), AuthorizationCase::invalidExternalSignal},
        {"connector with slash", signal("com/mervadon"), AuthorizationCase::invalidExternalSignal},
        {"accented connector", signal("caf\xC3\xA9"), AuthorizationCase::invalidExternalSignal},
        {"97-byte connector", signal(std::string(97, 'c')), AuthorizationCase::invalidExternalSignal},
        {"leading space in name", signal("c", " render"), AuthorizationCase::invalidExternalSignal},
        {"tab in name", signal("c", "ren\tder"), AuthorizationCase::invalidExternalSignal},
        {"256-byte value", signal("c", "render", std::string(256, 'v')), ok},
        {"257-byte value", signal("c", "render", std::string(257, 'v')), AuthorizationCase::invalidExternalSignal},
    };
    // The row's name is printed with a failure, since the conditions alone would be hard to tell
    // apart.
    for (const auto& row : rows) EXPECT_EQ(clauseRefusal(row.condition), row.refusal) << row.what;
}

TEST(SentinelPlanAuthorizerTests, TheEarliestFaultIsReported) {
    UUID id = UUID::random();
    // Takes the title as well as the clauses, so that several faults can be combined and the order
    // of the checks seen.
    auto validate = [](std::string title, std::vector<SentinelConditionClause> clauses) {
        return authorizationRefusalOf([&] { SentinelPlanAuthorizer::validateClauses(title, clauses); });
    };
    // A title of nothing but whitespace counts as empty. With the title and the clauses both
    // missing, the title is reported first.
    EXPECT_EQ(validate(" \n\t", {signalClause(id)}), AuthorizationCase::emptyTitle);
    EXPECT_EQ(validate("", {}), AuthorizationCase::emptyTitle);
    EXPECT_EQ(validate("Render", {}), AuthorizationCase::noConditions);
    // Duplicate identifiers are found before any condition is examined.
    EXPECT_EQ(validate("Render", {signalClause(id), SentinelConditionClause{id, process(0, "file:///x")}}),
              AuthorizationCase::duplicateCondition);
    // Two clauses may hold the same condition as long as their identifiers differ.
    EXPECT_EQ(validate("Render", {signalClause(UUID::random()), signalClause(UUID::random())}), std::nullopt);
    // A valid first clause doesn't end the validation: the quiet period of 0.5 in the second is
    // still found.
    EXPECT_EQ(validate("Render", {signalClause(UUID::random()), {UUID::random(), file(0.5, {}, {})}}),
              AuthorizationCase::invalidFileCondition);
}

TEST(SentinelPlanAuthorizerTests, AuthorizationChecksTheWindowAndTheApproval) {
    // The authorizer is handed the current time, so the limits below can be hit exactly.
    const Date now(1000);
    SentinelPlanDraft draft{"  Render  ", {signalClause(UUID::random())}, SentinelAction::sleepSystem};
    auto approval = [&](SentinelAction action, Date approvedAt, Date expiresAt) {
        return std::optional<SentinelActionApproval>(SentinelActionApproval{UUID::random(), action, approvedAt, expiresAt});
    };
    auto authorize = [&](const SentinelPlanDraft& d, Date expiresAt, std::optional<SentinelActionApproval> a) {
        return authorizationRefusalOf([&] { SentinelPlanAuthorizer::authorize(d, UUID::random(), now, expiresAt, a); });
    };
    // Approved at the very moment of authorization, which is still in time, and valid for 60 after
    // it.
    const auto valid = approval(SentinelAction::sleepSystem, now, now + 60);

    // A plan that ends at the moment it is authorized counts as expired; ending at 1000.001 is
    // enough to pass.
    EXPECT_EQ(authorize(draft, now, valid), AuthorizationCase::expiredPlan);
    EXPECT_EQ(authorize(draft, now + 0.001, valid), std::nullopt);
    // The window is valid from here on, so the approval decides: it may be absent, name another
    // action, or not cover the present.
    EXPECT_EQ(authorize(draft, now + 3600, std::nullopt), AuthorizationCase::sensitiveActionRequiresApproval);
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::requestShutdown, now, now + 60)),
              AuthorizationCase::approvalActionMismatch);
    // The approval's range includes its start but not its end. One from 1001 is not yet valid at
    // 1000, and one that ends at 1000 is over, both reported with the same code.
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::sleepSystem, now + 1, now + 60)), AuthorizationCase::approvalExpired);
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::sleepSystem, now - 60, now)), AuthorizationCase::approvalExpired);

    // The next two cases fix the order of the groups of checks. An expired window outranks a
    // missing approval, and an invalid clause outranks an expired window.
    SentinelPlanDraft shutdown = draft;
    shutdown.requestedAction = SentinelAction::requestShutdown;
    EXPECT_EQ(authorize(shutdown, now - 1, std::nullopt), AuthorizationCase::expiredPlan);
    SentinelPlanDraft invalid = draft;
    invalid.conditions = {{UUID::random(), process(0, "file:///x")}};
    EXPECT_EQ(authorize(invalid, now - 1, std::nullopt), AuthorizationCase::invalidProcessIdentity);

    // Ordinary actions ignore the approval yet keep it.
    SentinelPlanDraft finish = draft;
    finish.requestedAction = SentinelAction::finishMission;
    // This approval names another action and ended at 950, so either fault would be refused if the
    // plan's action were sensitive.
    const auto stale = approval(SentinelAction::sleepSystem, now - 100, now - 50);
    UUID missionID = UUID::random();
    // The same input is authorized twice to find what varies between the results. The title keeps
    // its outer spaces, since blanks matter only for the test of emptiness.
    AuthorizedSentinelPlan first = SentinelPlanAuthorizer::authorize(finish, missionID, now, now + 60, stale);
    AuthorizedSentinelPlan second = SentinelPlanAuthorizer::authorize(finish, missionID, now, now + 60, stale);
    EXPECT_EQ(first.actionApproval, stale);
    EXPECT_EQ(first.title, "  Render  ");
    EXPECT_EQ(first.authorizedAt, now);
    EXPECT_EQ(first.conditions, finish.conditions);
    EXPECT_NE(first.id, second.id);
    // With the identifier copied over the plans are equal, so it was the only difference between
    // them.
    second.id = first.id;
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace zolvat
