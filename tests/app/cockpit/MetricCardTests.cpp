/*
 * Checks that a metric card keeps long text whole at its minimum height, and that a status pill
 * ignores translations.
 */
#include <gtest/gtest.h>

#include "app/cockpit/MetricCard.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

TEST(MetricCardTests, LongValueKeepsEveryPartAndTheMinimumHeight) {
    std::string longValue(400, '9');
    auto card = MetricCard("Battery", longValue, "On battery", "battery.100", "green").body();
    auto texts = ui::visibleTexts(card);
    EXPECT_EQ(texts, (std::vector<std::string>{"Battery", longValue, "On battery"}));
    EXPECT_EQ(card.property("minHeight"), "118");
    EXPECT_EQ(card.children.front().symbol, "battery.100");
    EXPECT_EQ(card.children.front().property("accessibilityHidden"), "true");
}

TEST(MetricCardTests, PillTextIsVerbatimInAnyLocale) {
    // A translation is registered so that a lookup would show up as "Aktiv". The table is emptied
    // again before the checks, so nothing carries over into later tests.
    registerLocalizedStrings({{"Active", "Aktiv"}});
    auto pill = StatusPill("Active", "bolt").body();
    registerLocalizedStrings({});
    EXPECT_EQ(pill.text, "Active");
    EXPECT_EQ(pill.symbol, "bolt");
}

}  // namespace
}  // namespace zolvat
