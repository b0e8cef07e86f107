/*
 * Takes a display's brightness row through its test, a drag and the release, against simulated
 * displays whose levels, writes and lookups the tests control. A row starts with a test button,
 * and passing that test qualifies the display and brings up the slider. A drag changes only a
 * draft; the release writes once and the read-back decides the result line. After changing a
 * display's level directly, a test calls refreshReadings before it looks at the row.
 */
#include "app/menubar/MenuBrightnessControlRow.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/menubar/MenuBarView.hpp"
#include "tests/app/LiveDisplaysControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class MenuBrightnessControlRowTests : public testing::LiveDisplaysControllerFixture {
protected:
    // The card's row of a display, rebuilt from the monitor's current readings as a redraw does.
    ui::Node row(MenuBarView& view, std::uint64_t id = kPanel) {
        return ui::node(view.body(), "menu.light.brightness." + std::to_string(id));
    }
    // Returns a reference into the row passed in. With a temporary row it is valid only within the
    // same statement, so a slider needed later has to be copied.
    const ui::Node& slider(const ui::Node& row) {
        return *ui::findNode(row, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; });
    }
    // The row must still show its test button, because the found node is dereferenced directly.
    void qualify(MenuBarView& view, std::uint64_t id = kPanel) { ui::press(*ui::findByText(row(view, id), "Test brightness control")); }
};

TEST_F(MenuBrightnessControlRowTests, TestThenDragCommitsOnceAtRelease) {
    displays.setRawBrightness(kPanel, 0.40);
    monitor().refreshReadings(false);
    MenuBarView view(c(), defaults);
    EXPECT_EQ(ui::findNode(row(view), [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; }), nullptr);

    qualify(view);
    EXPECT_TRUE(ui::showsText(row(view), "Control verified; original brightness restored"));
    // Taken after the test so that writes made by the test itself are not counted against the
    // drag.
    std::size_t writesAfterTest = displays.writes().size();

    ui::beginEditing(slider(row(view)));
    for (double value : {0.55, 0.70}) {
        ui::slide(slider(row(view)), value);
        EXPECT_TRUE(ui::showsText(row(view), brightnessRow::percentNumber(value) + "%"));
    }
    // The periodic refresh during the drag leaves the thumb where the user holds it.
    displays.setRawBrightness(kPanel, 0.20);
    monitor().refreshReadings(true);
    // The display now has 0.20 and the monitor has read it, yet the draft of 0.70 wins while
    // editing is under way.
    EXPECT_EQ(slider(row(view)).number, 0.70);
    EXPECT_EQ(displays.writes().size(), writesAfterTest);

    ui::endEditing(slider(row(view)));
    ASSERT_EQ(displays.writes().size(), writesAfterTest + 1);
    EXPECT_DOUBLE_EQ(displays.writes().back().second, 0.70);
    auto committed = row(view);
    EXPECT_TRUE(ui::showsText(committed, "Brightness applied and read back"));
    EXPECT_TRUE(ui::showsText(committed, "70%"));
    EXPECT_EQ(slider(committed).property("accessibilityValue"), "70 percent");
}

TEST_F(MenuBrightnessControlRowTests, RestingDraftFollowsReadingsWithHalfAwayRounding) {
    MenuBarView view(c(), defaults);
    qualify(view);
    // 0.125 is exact in binary, so 12.5 percent is a true half: rounding away from zero gives 13,
    // rounding to even would give 12. The slider itself keeps 0.125.
    displays.setRawBrightness(kPanel, 0.125);
    monitor().refreshReadings(true);
    auto r = row(view);
    EXPECT_TRUE(ui::showsText(r, "13%"));
    EXPECT_EQ(slider(r).number, 0.125);
    EXPECT_EQ(slider(r).property("accessibilityValue"), "13 percent");
    EXPECT_EQ(slider(r).accessibilityLabel, "Display 1 brightness");
    const auto texts = ui::visibleTexts(r);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Display 1 brightness"), 1) << "the slider repeats the title";
}

TEST_F(MenuBrightnessControlRowTests, FailuresEndInTheirResultLines) {
    MenuBarView view(c(), defaults);
    qualify(view);

    // A read-back that misses is rolled back and confirmed: the display stays qualified.
    displays.setIgnoresWrites(true);
    ui::beginEditing(slider(row(view)));
    ui::slide(slider(row(view)), 0.9);
    ui::endEditing(slider(row(view)));
    auto r = row(view);
    EXPECT_TRUE(ui::showsText(r, "Change refused; original brightness restored"));
    ASSERT_NE(ui::findNode(r, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; }), nullptr);
    // The thumb goes back to what the display really has, as the title does.
    EXPECT_TRUE(ui::showsText(r, "75%"));
    EXPECT_EQ(slider(r).number, 0.75);
    EXPECT_EQ(slider(r).property("accessibilityValue"), "75 percent");
    displays.setIgnoresWrites(false);

    // The display disappears between drawing and release: nothing is written, control is locked.
    const ui::Node drawn = slider(row(view));
    std::size_t writes = displays.writes().size();
    displays.removeDisplay(kPanel);
    ui::endEditing(drawn);
    EXPECT_EQ(displays.writes().size(), writes);
    EXPECT_FALSE(monitor().fields().qualifiedDisplayIDs.value().contains(kPanel));
}

TEST_F(MenuBrightnessControlRowTests, FailedTestWithoutRestoreOffersTheTestAgain) {
    displays.addDisplay(kSecond, 0.5);
    monitor().refreshReadings(true);
    MenuBarView view(c(), defaults);
    qualify(view, kSecond);
    auto card = ui::node(view.body(), "menu.lightCard");
    EXPECT_TRUE(ui::showsText(card, "Display 1 brightness"));
    EXPECT_TRUE(ui::showsText(card, "Display 2 brightness"));
    // Qualification and result lines belong to one display: testing the second leaves the panel's
    // row unchanged.
    ASSERT_TRUE(ui::showsText(row(view, kSecond), "Control verified; original brightness restored"));
    EXPECT_FALSE(ui::showsText(row(view, kPanel), "Control verified; original brightness restored"));

    const ui::Node test = *ui::findByText(row(view, kPanel), "Test brightness control");
    // Lookups fail only during the press. They work again before the refresh, so the row can be
    // drawn with its locked message and a test button for another try.
    displays.setLookupFails(true);
    ui::press(test);
    displays.setLookupFails(false);
    monitor().refreshReadings(true);
    auto r = row(view, kPanel);
    EXPECT_TRUE(ui::showsText(r, "Control locked after an unsafe rollback failure"));
    EXPECT_NE(ui::findByText(r, "Test brightness control"), nullptr);
}

}  // namespace
}  // namespace zolvat
