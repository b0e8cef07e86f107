/*
 * Checks the missions page against a started controller: missions are started, stopped and ended
 * through the controller, and the page is rebuilt to see which rows it lists. The receipts run
 * from newest to oldest and must match what the runtime holds at that moment, including after a
 * clear and once the runtime's bound is reached.
 */
#include <gtest/gtest.h>

#include "app/cockpit/MissionsCockpitView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

// A minimal view with a known identifier, so the tests can tell where the page places the card it
// is given.
class FixedCard final : public ui::View {
public:
    ui::Node body() const override { return ui::Text("sentinel card").id("sentinel.card"); }
};

class MissionsCockpitViewTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        // The controller has to be started first, and the page takes ownership of the card.
        missions = std::make_unique<MissionsCockpitView>(c(), std::make_unique<FixedCard>());
    }
    std::unique_ptr<MissionsCockpitView> missions;
};

TEST_F(MissionsCockpitViewTests, EmptyLedgerShowsTheEmptyStatesAfterTheSentinelCard) {
    ui::Node root = missions->body();
    const ui::Node& column = root.children.front();
    // The size is asserted before indexing; the given card must come second of the four.
    ASSERT_EQ(column.children.size(), 4u);
    EXPECT_EQ(column.children[1].accessibilityIdentifier, "sentinel.card");
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active"), "No active mission"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.receipts.empty"), "No mission receipts"));
}

TEST_F(MissionsCockpitViewTests, ReceiptsAreListedNewestFirstWithTheirOutcome) {
    for (const char* name : {"A", "B", "C"}) {
        c().startMission(0, MissionOrigin::manual, std::string(name));
        // Only B is stopped with a reason, so it alone ends as aborted while A and C complete.
        if (std::string(name) == "B") {
            c().stopMission("userRequestedStop");
        } else {
            c().endMission();
        }
    }
    // Left running, so it must appear as the active row and not among the three receipts.
    c().startMission(0, MissionOrigin::manual, std::string("Live"));
    ui::Node root = missions->body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active.row"), "Live"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active.row"), "Running"));
    const ui::Node& list = ui::node(root, "missions.receipts.list");
    ASSERT_EQ(list.children.size(), 3u);
    std::vector<std::string> names;
    for (const ui::Node& row : list.children) names.push_back(row.children.front().text);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
    // rfind with position 0 tests only the beginning of the text, leaving what follows the outcome
    // open.
    EXPECT_EQ(list.children[1].children[1].text.rfind("Aborted · ", 0), 0u);
    EXPECT_EQ(list.children[0].children[1].text.rfind("Completed · ", 0), 0u);
}

// One view drawn again after each change lists the receipts as they stand then: the rows it kept
// from the body before are those of receipts still stored, in their new places.
TEST_F(MissionsCockpitViewTests, EachBodyListsTheReceiptsStoredThen) {
    // Returns an empty list when the list node is absent, which is how the page looks with no
    // receipts.
    auto listed = [&] {
        ui::Node root = missions->body();
        std::vector<std::string> names;
        if (const ui::Node* list = ui::findByIdentifier(root, "missions.receipts.list")) {
            for (const ui::Node& row : list->children) names.push_back(row.children.front().text);
        }
        return names;
    };
    auto end = [&](const std::string& name) {
        c().startMission(0, MissionOrigin::manual, name);
        c().endMission();
    };
    using Names = std::vector<std::string>;
    end("A");
    EXPECT_EQ(listed(), Names({"A"}));
    end("B");
    end("C");
    EXPECT_EQ(listed(), Names({"C", "B", "A"}));
    ASSERT_TRUE(c().clearMissionHistory());
    EXPECT_EQ(listed(), Names());
    EXPECT_TRUE(ui::findByIdentifier(missions->body(), "missions.receipts.empty"));
    end("D");
    EXPECT_EQ(listed(), Names({"D"}));
    // At the runtime's bound each new receipt pushes out the oldest, whose row goes with it.
    for (std::size_t i = 1; i < MissionRuntime::maximumReceipts; ++i) end("E" + std::to_string(i));
    // D plus the receipts E1 onward, one fewer than the bound, fill the store exactly, so D is
    // still there as the oldest.
    Names names = listed();
    ASSERT_EQ(names.size(), MissionRuntime::maximumReceipts);
    EXPECT_EQ(names.back(), "D");
    // One receipt more than fits: D drops out and E1 becomes the oldest.
    end("F");
    names = listed();
    ASSERT_EQ(names.size(), MissionRuntime::maximumReceipts);
    EXPECT_EQ(names.front(), "F");
    EXPECT_EQ(names.back(), "E1");
}

}  // namespace
}  // namespace zolvat
