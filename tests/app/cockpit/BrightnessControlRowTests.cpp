/*
 * Checks the texts, symbols and slider of one brightness row. Each press or drag goes through the
 * row's controls to the live monitor, and a newly built row then shows the outcome.
 */
#include "app/cockpit/BrightnessControlRow.hpp"

#include <gtest/gtest.h>

#include "tests/app/LiveDisplaysControllerFixture.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

class BrightnessControlRowTests : public testing::LiveDisplaysControllerFixture {
protected:
    brightnessRow::States states;
    // Builds a new tree from the monitor's current first reading, so at least one display must be
    // readable. The states member outlives the trees and carries the last result from one to the
    // next.
    ui::Node row() {
        const auto& reading = monitor().fields().readings.value().front();
        return BrightnessControlRow(2, reading, monitor(), states.stateFor(reading)).body();
    }
};

TEST_F(BrightnessControlRowTests, CaptionsAndResultsUseTheCockpitWording) {
    auto untested = row();
    EXPECT_EQ(ui::visibleTexts(untested),
              (std::vector<std::string>{"Display 2 brightness", "75%", "Test brightness control",
                                        "Makes a brief 3% change, verifies it, then restores and verifies the current value."}));
    ui::press(*ui::findByText(untested, "Test brightness control"));
    auto qualified = row();
    EXPECT_TRUE(ui::showsText(qualified, "Control verified for this session · every change is read back"));
    const auto* result = ui::findByText(qualified, "Control verified; original brightness restored");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->symbol, "checkmark.circle.fill");

    // Qualification succeeded before writes are refused, so the drag to 0.8 gets as far as the
    // display and fails there.
    displays.setRefusesWrites(true);
    const auto& slider = *ui::findNode(qualified, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; });
    ui::beginEditing(slider);
    ui::slide(slider, 0.8);
    ui::endEditing(slider);
    auto after = row();
    const auto* refused = ui::findByText(after, "Change rejected; original brightness restored");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->property("foregroundStyle"), "orange");
    // The slider returns to the measured 0.75 and does not stay at the requested 0.8.
    EXPECT_EQ(ui::findNode(after, [](const ui::Node& n) { return n.kind == ui::NodeKind::slider; })->number, 0.75);
}

}  // namespace
}  // namespace zolvat
