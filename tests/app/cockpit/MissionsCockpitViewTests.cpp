#include <gtest/gtest.h>

#include "app/cockpit/MissionsCockpitView.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class FixedCard final : public ui::View {
public:
    ui::Node body() const override { return ui::Text("sentinel card").id("sentinel.card"); }
};

class MissionsCockpitViewTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        missions = std::make_unique<MissionsCockpitView>(c(), std::make_unique<FixedCard>());
    }
    std::unique_ptr<MissionsCockpitView> missions;
};

TEST_F(MissionsCockpitViewTests, EmptyLedgerShowsTheEmptyStatesAfterTheSentinelCard) {
    ui::Node root = missions->body();
    const ui::Node& column = root.children.front();
    ASSERT_EQ(column.children.size(), 4u);
    EXPECT_EQ(column.children[1].accessibilityIdentifier, "sentinel.card");
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active"), "No active mission"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.receipts.empty"), "No mission receipts"));
}

TEST_F(MissionsCockpitViewTests, ReceiptsAreListedNewestFirstWithTheirOutcome) {
    for (const char* name : {"A", "B", "C"}) {
        c().startMission(0, MissionOrigin::manual, std::string(name));
        if (std::string(name) == "B") {
            c().stopMission("userRequestedStop");
        } else {
            c().endMission();
        }
    }
    c().startMission(0, MissionOrigin::manual, std::string("Live"));
    ui::Node root = missions->body();
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active.row"), "Live"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "missions.active.row"), "Running"));
    const ui::Node& list = ui::node(root, "missions.receipts.list");
    ASSERT_EQ(list.children.size(), 3u);
    std::vector<std::string> names;
    for (const ui::Node& row : list.children) names.push_back(row.children.front().text);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(list.children[1].children[1].text.rfind("Aborted · ", 0), 0u);
    EXPECT_EQ(list.children[0].children[1].text.rfind("Completed · ", 0), 0u);
}

}  // namespace
}  // namespace zolvat
