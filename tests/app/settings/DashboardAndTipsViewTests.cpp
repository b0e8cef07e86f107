/*
 * Checks the dashboard against a session history and an app state driven by a manual clock, and
 * the tips library against its fixed catalogue. History sessions are inserted straight into the
 * store, so the recent list can be tested without running any session. The current-session box
 * instead follows the app state, which has to be activated first.
 */
#include <gtest/gtest.h>

#include "app/AppState.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/settings/DashboardView.hpp"
#include "app/settings/TipsLibraryView.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class DashboardViewTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    UserDefaults defaults{folder.path() / "defaults.json"};
    AppState state{clock, defaults, folder.path() / "Preferences"};
    SessionHistoryStore store{folder.path() / "default.store"};
    DashboardView view{state, store};

    std::vector<const ui::Node*> rows(const ui::Node& root) {
        // Rows are known by the "session-" prefix, as rfind with position 0 can match only at the
        // start. The pointers lead into root, which must outlive them.
        return ui::findNodes(root, [](const ui::Node& node) {
            return node.accessibilityIdentifier.rfind("session-", 0) == 0;
        });
    }
};

TEST_F(DashboardViewTests, AnEmptyHistoryAndNoSession) {
    // A status is set without activating anything: the box must still report no session, so the
    // status alone does not make one.
    state.status = ClamshellStatus::thermalWarning();
    ui::Node root = view.body();
    EXPECT_EQ(root.property("navigationTitle"), "Dashboard");
    EXPECT_TRUE(ui::showsText(ui::node(root, "dashboard.currentSession"), "No active session"));
    EXPECT_TRUE(ui::showsText(ui::node(root, "dashboard.recentSessions"), "No session history yet"));
}

TEST_F(DashboardViewTests, AnActiveSessionShowsStatusLidAndRuleCount) {
    state.activate();
    // 125 minutes are 2 hours and 5 minutes, hence "2h 5m" below.
    clock.advance(125 * 60);
    ui::Node box = ui::node(view.body(), "dashboard.currentSession");
    EXPECT_EQ(ui::visibleTexts(box), (std::vector<std::string>{"Current Session", "Status", "Awake for 2h 5m", "Lid",
                                                                "Open", "Active Rules", "0"}));
}

TEST_F(DashboardViewTests, ShowsTheTwentyNewestSessionsEachFollowedByADivider) {
    // Sessions go in oldest first, 1000 seconds apart, so newest-first rows cannot come from
    // insertion order. Index 24 has no end and is ongoing. Index 23 lasts 3725 seconds, which is
    // 1h 2m 5s and shows as "1h 2m", and it alone was force ended.
    for (int index = 0; index < 25; ++index) {
        ClamshellSession session;
        session.startDate = Date(1000.0 * index);
        if (index != 24) session.endDate = Date(1000.0 * index + 3725);
        session.wasForceEnded = index == 23;
        store.insert(session);
    }
    ui::Node root = view.body();
    auto shown = rows(root);
    ASSERT_EQ(shown.size(), 20u);
    const ui::Node& column = ui::node(root, "dashboard.recentSessions").children.at(0);
    // 20 rows and 20 dividers make 40 children, with a divider at each odd index, the last one
    // included.
    ASSERT_EQ(column.children.size(), 40u);
    for (std::size_t index = 1; index < column.children.size(); index += 2) {
        EXPECT_EQ(column.children[index].kind, ui::NodeKind::divider);
    }
    EXPECT_TRUE(ui::showsText(*shown[0], "Ongoing"));
    EXPECT_TRUE(ui::showsText(*shown[1], "1h 2m"));
    auto warning = [](const ui::Node& node) { return node.symbol == "exclamationmark.triangle.fill"; };
    // One warning in the whole tree, found in the second row, ties the symbol to the force-ended
    // session.
    EXPECT_EQ(ui::findNodes(root, warning).size(), 1u);
    EXPECT_NE(ui::findNode(*shown[1], warning), nullptr);
    EXPECT_EQ(ui::findNode(*shown[1], warning)->property("foregroundStyle"), "orange");
}

TEST(TipsLibraryViewTests, ShowsTheSevenArticlesInOrderWithStableIdentifiers) {
    const auto& articles = TipArticle::catalogue();
    ASSERT_EQ(articles.size(), 7u);
    // Both calls return the same object, so the articles and their identifiers are not made anew
    // each time.
    EXPECT_EQ(&articles, &TipArticle::catalogue());
    ui::Node root = TipsLibraryView().body();
    auto labels = ui::findNodes(root, [](const ui::Node& node) { return node.kind == ui::NodeKind::label; });
    std::vector<std::string> symbols;
    for (const auto* label : labels) symbols.push_back(label->symbol);
    EXPECT_EQ(symbols, (std::vector<std::string>{"server.rack", "arrow.down.circle", "thermometer.medium", "shortcuts",
                                                 "terminal", "battery.50percent", "wifi"}));
    EXPECT_EQ(labels[0]->text, "Use Your MacBook as a Home Server");
    EXPECT_NE(ui::findByIdentifier(root, articles[6].id.uuidString()), nullptr);
}

}  // namespace
}  // namespace zolvat
