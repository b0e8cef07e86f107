#include "core/sentinel/SentinelPlanAuthorizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Case = SentinelAuthorizationError::Case;
using namespace zolvat::testing;

const std::string kDigest(64, 'a');

std::optional<Case> refusalOf(const std::function<void()>& call) {
    return testing::thrownCase<SentinelAuthorizationError>(call);
}

std::optional<Case> clauseRefusal(const SentinelCondition& condition) {
    return refusalOf([&] { SentinelPlanAuthorizer::validateClauses("Render", {{UUID::random(), condition}}); });
}

SentinelCondition process(std::int32_t pid, const std::string& url) {
    return {SentinelCondition::ProcessExited{SentinelProcessIdentity{pid, *URL::fromString(url), Date(1), {}}}};
}

SentinelCondition file(double quiet, std::optional<std::int64_t> size, std::optional<std::string> digest,
                       std::string url = "file:///tmp/a") {
    return {SentinelCondition::FileStable{SentinelFileCondition{*URL::fromString(url), quiet, size, std::move(digest)}}};
}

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
        std::optional<Case> refusal;
    };
    std::vector<std::string> sixtyFour;
    for (int i = 0; i < 64; ++i) sixtyFour.push_back("f" + std::to_string(i));
    std::vector<std::string> sixtyFive = sixtyFour;
    sixtyFive.push_back("extra");
    const std::optional<Case> ok;
    std::vector<Row> rows{
        {"process", process(1, "file:///bin/sh"), ok},
        {"pid 0", process(0, "file:///bin/sh"), Case::invalidProcessIdentity},
        {"negative pid", process(-3, "file:///bin/sh"), Case::invalidProcessIdentity},
        {"web executable", process(5, "https://example.com/sh"), Case::invalidProcessIdentity},
        {"quiet 1.0", file(1.0, 0, std::nullopt), ok},
        {"quiet 0.25", file(0.25, std::nullopt, std::nullopt), Case::invalidFileCondition},
        {"quiet NaN", file(std::nan(""), std::nullopt, std::nullopt), Case::invalidFileCondition},
        {"size -1", file(1, -1, std::nullopt), Case::invalidFileCondition},
        {"upper-case digest", file(1, std::nullopt, std::string(64, 'F')), ok},
        {"fullwidth digest", file(1, std::nullopt, std::string(63, 'a') + "\xEF\xBC\x91"), ok},
        {"63 digits", file(1, std::nullopt, std::string(63, 'a')), Case::invalidFileCondition},
        {"65 digits", file(1, std::nullopt, std::string(65, 'a')), Case::invalidFileCondition},
        {"digit g", file(1, std::nullopt, std::string(63, 'a') + "g"), Case::invalidFileCondition},
        {"web file", file(1, std::nullopt, std::nullopt, "https://example.com/a"), Case::invalidFileCondition},
        {"64 items", transfer(sixtyFour), ok},
        {"65 items", transfer(sixtyFive), Case::invalidTransferManifest},
        {"no items", transfer({}), Case::invalidTransferManifest},
        {"512-byte path", transfer({std::string(512, 'p')}), ok},
        {"513-byte path", transfer({std::string(513, 'p')}), Case::invalidTransferManifest},
        {".a and a..b", transfer({".a", "a..b"}), ok},
        {"/a", transfer({"/a"}), Case::invalidTransferManifest},
        {"a/", transfer({"a/"}), Case::invalidTransferManifest},
        {"a//b", transfer({"a//b"}), Case::invalidTransferManifest},
        {"./a", transfer({"./a"}), Case::invalidTransferManifest},
        {"a/..", transfer({"a/.."}), Case::invalidTransferManifest},
        {"duplicate path", transfer({"a", "a"}), Case::invalidTransferManifest},
        {"canonically equal paths", transfer({"caf\xC3\xA9", "cafe\xCC\x81"}), Case::invalidTransferManifest},
        {"root destination", transfer({"a"}, "file:///"), Case::invalidTransferManifest},
        {"root through ..", transfer({"a"}, "file:///Volumes/.."), Case::invalidTransferManifest},
        {"shortcut connector", signal("com.mervadon.zolvat.shortcut"), ok},
        {"connector with space", signal("com mervadon"), Case::invalidExternalSignal},
        {"connector with slash", signal("com/mervadon"), Case::invalidExternalSignal},
        {"accented connector", signal("caf\xC3\xA9"), Case::invalidExternalSignal},
        {"97-byte connector", signal(std::string(97, 'c')), Case::invalidExternalSignal},
        {"leading space in name", signal("c", " render"), Case::invalidExternalSignal},
        {"tab in name", signal("c", "ren\tder"), Case::invalidExternalSignal},
        {"256-byte value", signal("c", "render", std::string(256, 'v')), ok},
        {"257-byte value", signal("c", "render", std::string(257, 'v')), Case::invalidExternalSignal},
    };
    for (const auto& row : rows) EXPECT_EQ(clauseRefusal(row.condition), row.refusal) << row.what;
}

TEST(SentinelPlanAuthorizerTests, TheEarliestFaultIsReported) {
    UUID id = UUID::random();
    auto validate = [](std::string title, std::vector<SentinelConditionClause> clauses) {
        return refusalOf([&] { SentinelPlanAuthorizer::validateClauses(title, clauses); });
    };
    EXPECT_EQ(validate(" \n\t", {signalClause(id)}), Case::emptyTitle);
    EXPECT_EQ(validate("", {}), Case::emptyTitle);
    EXPECT_EQ(validate("Render", {}), Case::noConditions);
    // Duplicate identifiers are found before any condition is examined.
    EXPECT_EQ(validate("Render", {signalClause(id), SentinelConditionClause{id, process(0, "file:///x")}}),
              Case::duplicateCondition);
    EXPECT_EQ(validate("Render", {signalClause(UUID::random()), signalClause(UUID::random())}), std::nullopt);
    EXPECT_EQ(validate("Render", {signalClause(UUID::random()), {UUID::random(), file(0.5, {}, {})}}),
              Case::invalidFileCondition);
}

TEST(SentinelPlanAuthorizerTests, AuthorizationChecksTheWindowAndTheApproval) {
    const Date now(1000);
    SentinelPlanDraft draft{"  Render  ", {signalClause(UUID::random())}, SentinelAction::sleepSystem};
    auto approval = [&](SentinelAction action, Date approvedAt, Date expiresAt) {
        return std::optional<SentinelActionApproval>(SentinelActionApproval{UUID::random(), action, approvedAt, expiresAt});
    };
    auto authorize = [&](const SentinelPlanDraft& d, Date expiresAt, std::optional<SentinelActionApproval> a) {
        return refusalOf([&] { SentinelPlanAuthorizer::authorize(d, UUID::random(), now, expiresAt, a); });
    };
    const auto valid = approval(SentinelAction::sleepSystem, now, now + 60);

    EXPECT_EQ(authorize(draft, now, valid), Case::expiredPlan);
    EXPECT_EQ(authorize(draft, now + 0.001, valid), std::nullopt);
    EXPECT_EQ(authorize(draft, now + 3600, std::nullopt), Case::sensitiveActionRequiresApproval);
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::requestShutdown, now, now + 60)),
              Case::approvalActionMismatch);
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::sleepSystem, now + 1, now + 60)), Case::approvalExpired);
    EXPECT_EQ(authorize(draft, now + 3600, approval(SentinelAction::sleepSystem, now - 60, now)), Case::approvalExpired);

    SentinelPlanDraft shutdown = draft;
    shutdown.requestedAction = SentinelAction::requestShutdown;
    EXPECT_EQ(authorize(shutdown, now - 1, std::nullopt), Case::expiredPlan);
    SentinelPlanDraft invalid = draft;
    invalid.conditions = {{UUID::random(), process(0, "file:///x")}};
    EXPECT_EQ(authorize(invalid, now - 1, std::nullopt), Case::invalidProcessIdentity);

    // Ordinary actions ignore the approval yet keep it.
    SentinelPlanDraft finish = draft;
    finish.requestedAction = SentinelAction::finishMission;
    const auto stale = approval(SentinelAction::sleepSystem, now - 100, now - 50);
    UUID missionID = UUID::random();
    AuthorizedSentinelPlan first = SentinelPlanAuthorizer::authorize(finish, missionID, now, now + 60, stale);
    AuthorizedSentinelPlan second = SentinelPlanAuthorizer::authorize(finish, missionID, now, now + 60, stale);
    EXPECT_EQ(first.actionApproval, stale);
    EXPECT_EQ(first.title, "  Render  ");
    EXPECT_EQ(first.authorizedAt, now);
    EXPECT_EQ(first.conditions, finish.conditions);
    EXPECT_NE(first.id, second.id);
    second.id = first.id;
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace zolvat
