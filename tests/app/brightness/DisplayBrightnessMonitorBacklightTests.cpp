// The application's brightness path on the real backlight service: a panel of few or many levels
// behind a logind mock that writes the level into its sysfs folder as the kernel would. A slider
// position and dimming when away each land on the panel's level nearest the request.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "app/brightness/BrightnessRowState.hpp"
#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "platform/linux/BacklightDisplayParameterService.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/BacklightFixture.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using BacklightRuntimeState = AutomaticBrightnessRuntimeState;
using BacklightRuntimeCase = BacklightRuntimeState::Case;

constexpr std::uint64_t kBacklightPanel = platform::BacklightDisplayParameterService::kPanelRegistryID;
// Backlights of two or three levels, firmware ones of a handful, a common raw one, and a raw one of
// fine steps.
constexpr std::int64_t kBacklightMaxima[] = {2, 3, 7, 10, 15, 24, 255, 96000};

class DisplayBrightnessMonitorBacklightTests : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        std::filesystem::create_directories(support);
        ::chmod(support.c_str(), 0700);
    }
    std::unique_ptr<DisplayBrightnessMonitor> makeMonitor() {
        return std::make_unique<DisplayBrightnessMonitor>(
            loop, clock,
            DisplayBrightnessMonitor::Platform{backlight.service(), mac.screenService(), mac.workspace(), nullptr, nullptr, {}},
            std::nullopt, "boot-1700000000-12", support);
    }
    // The level the service writes for a fraction.
    static std::int64_t nearestLevel(double fraction, std::int64_t maximum) { return std::llround(fraction * maximum); }
    static double fractionOf(std::int64_t level, std::int64_t maximum) {
        return static_cast<double>(level) / static_cast<double>(maximum);
    }

    testing::TemporaryDirectory root{"zolvat-backlight-monitor"};
    std::filesystem::path support = root / "Application Support";
    ManualClock clock{Date(800'000'000.5)};
    MainLoop loop{clock};
    platform::SimulatedMac mac;
    testing::BacklightFixture backlight;
};

TEST_F(DisplayBrightnessMonitorBacklightTests, EverySliderPositionLandsOnTheNearestLevel) {
    for (const std::int64_t maximum : kBacklightMaxima) {
        SCOPED_TRACE(std::to_string(maximum) + " levels");
        backlight.setLevels(maximum, maximum);
        auto monitor = makeMonitor();
        ASSERT_TRUE(monitor->qualifyControl(kBacklightPanel).isSucceeded());
        const DisplayBrightnessReading panel = monitor->fields().readings.value().front();
        EXPECT_EQ(panel.lowestLitValue, fractionOf(1, maximum));
        BrightnessRowState row;
        std::vector<int> refused;
        for (int percent = 0; percent <= 100; ++percent) {
            const double position = percent / 100.0;
            row.draftValue = position;
            brightnessRow::editingChanged(*monitor, panel, row, true);
            brightnessRow::editingChanged(*monitor, panel, row, false);
            // Level 0 switches the panel off: a draft below the first level lights it at that one.
            const std::int64_t level = std::max<std::int64_t>(nearestLevel(position, maximum), 1);
            if (row.feedback != BrightnessRowFeedback::applied || backlight.level() != level) refused.push_back(percent);
            EXPECT_EQ(row.draftValue, fractionOf(backlight.level(), maximum)) << percent << "%";  // the thumb shows the level
        }
        EXPECT_TRUE(refused.empty()) << refused.size() << " of 101 positions refused, the first at " << refused.front() << "%";
        EXPECT_TRUE(monitor->fields().qualifiedDisplayIDs.value().contains(kBacklightPanel));
    }
}

// Dimmed to the panel's level nearest the ceiling, held there while away, and given back on return,
// also by the next launch after a crash while dimmed: the journal names the ceiling, and the panel's
// level nearest it counts as still dimmed.
TEST_F(DisplayBrightnessMonitorBacklightTests, DimmingWhenAwayLandsOnTheNearestLevelAndIsGivenBack) {
    for (const std::int64_t maximum : kBacklightMaxima) {
        SCOPED_TRACE(std::to_string(maximum) + " levels");
        backlight.setLevels(maximum, maximum);
        const std::int64_t dimmed = nearestLevel(DisplayBrightnessMonitor::dimCeiling, maximum);
        {
            auto monitor = makeMonitor();
            ASSERT_TRUE(monitor->qualifyControl(kBacklightPanel).isSucceeded());
            for (int pass = 0; pass < 2; ++pass) {
                monitor->applyAutomaticPolicy(true, PresenceState::away);
                EXPECT_EQ(monitor->fields().automaticState.value(), BacklightRuntimeState::withCount(BacklightRuntimeCase::dimmed, 1))
                    << "pass " << pass;
                EXPECT_EQ(backlight.level(), dimmed) << "pass " << pass;
            }
        }  // a crash while dimmed
        auto monitor = makeMonitor();
        EXPECT_EQ(monitor->fields().automaticState.value(),
                  BacklightRuntimeState::withCount(BacklightRuntimeCase::recoveryPending, 1));
        monitor->applyAutomaticPolicy(true, PresenceState::active);
        EXPECT_EQ(backlight.level(), maximum);
        EXPECT_EQ(monitor->fields().automaticState.value(), BacklightRuntimeState::of(BacklightRuntimeCase::armed));
        EXPECT_TRUE(monitor->recoveryStore().load(clock.now())->ownership.empty());
    }
}

// A lit panel is never switched off by the control test or by dimming: a backlight of one level
// is tested at the level it shows and passed over while the person is away, and its brightness is
// not counted as under control, since there is none to change.
TEST_F(DisplayBrightnessMonitorBacklightTests, NeitherTheControlTestNorDimmingSwitchesALitPanelOff) {
    using Levels = std::vector<std::int64_t>;
    const struct {
        std::int64_t maximum;
        std::int64_t level;
        Levels controlTestWrites;
        Levels dimmingWrites;
        int controlledAfterTheTest;
    } cases[] = {
        {1, 1, {1, 1}, {}, 0},
        {1, 0, {1, 0}, {}, 0},  // off already: the test lights it and puts it back
        {2, 2, {1, 2}, {1}, 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.maximum) + " levels at " + std::to_string(each.level));
        backlight.setLevels(each.maximum, each.level);
        std::filesystem::remove_all(support);
        std::filesystem::create_directories(support);
        ::chmod(support.c_str(), 0700);
        auto monitor = makeMonitor();
        std::optional<int> controlled;
        monitor->start([&](int, int controlledCount, bool) { controlled = controlledCount; });
        backlight.takeWrittenLevels();
        ASSERT_TRUE(monitor->qualifyControl(kBacklightPanel).isSucceeded());
        EXPECT_EQ(backlight.takeWrittenLevels(), each.controlTestWrites);
        EXPECT_EQ(controlled, each.controlledAfterTheTest);
        for (int pass = 0; pass < 2; ++pass) monitor->applyAutomaticPolicy(true, PresenceState::away);
        EXPECT_EQ(backlight.takeWrittenLevels(), each.dimmingWrites);
        monitor->applyAutomaticPolicy(true, PresenceState::active);
        EXPECT_EQ(backlight.level(), each.level);
    }
}

}  // namespace
}  // namespace zolvat
