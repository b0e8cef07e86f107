/*
 * Checks the view through which a user archives leftover brightness recovery evidence. The tests
 * set a recovery issue on a real DisplayBrightnessMonitor over simulated platform services, then
 * look for the view's controls, press them or call confirm() directly. Each action() call builds a
 * new object, so what lasts from one press to the next is the monitor's state and the shared
 * showing flag. The reapplied counter tells whether the callback ran.
 */
#include "app/brightness/BrightnessRecoveryResolutionAction.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/brightness/DisplayBrightnessMonitor.hpp"
#include "platform/sim/SimulatedDisplayParameters.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

class BrightnessRecoveryResolutionActionTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root{"zolvat-brightness-resolution"};
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    platform::SimulatedMac mac;
    platform::SimulatedDisplayParameters displays{mac};
    std::unique_ptr<DisplayBrightnessMonitor> monitor;
    int reapplied = 0;

    void SetUp() override {
        ::chmod(root.path().c_str(), 0700);
        monitor = std::make_unique<DisplayBrightnessMonitor>(
            loop, clock, DisplayBrightnessMonitor::Platform{displays, mac.screenService(), mac.workspace(), nullptr, nullptr, {}},
            std::nullopt, std::string("boot-1700000000-12"), root.path());
    }
    BrightnessRecoveryResolutionAction action() {
        return BrightnessRecoveryResolutionAction(*monitor, [this] { ++reapplied; }, showing);
    }
    // Shared by the successive action() objects: pressing the review button on one makes the next
    // body() include the confirmation.
    std::shared_ptr<bool> showing = std::make_shared<bool>(false);
};

TEST_F(BrightnessRecoveryResolutionActionTests, ShownOnlyForStaleEvidenceWithNothingOwned) {
    auto& fields = monitor->fields();
    // Neither the absence of an issue nor an unavailable boot identity offers the review button.
    for (auto issue : {std::optional<AutomaticBrightnessRecoveryIssue>{}, std::optional(AutomaticBrightnessRecoveryIssue::bootIdentityUnavailable)}) {
        fields.recoveryIssue = issue;
        EXPECT_EQ(ui::findByIdentifier(action().body(), "brightness.recovery.review"), nullptr);
    }
    fields.recoveryIssue = AutomaticBrightnessRecoveryIssue::previousBoot;
    // A single default-made entry is enough to count as owned, and hides the button even though
    // the issue qualifies.
    fields.automaticOwnership = std::vector<AutomaticBrightnessOwnership>(1);
    EXPECT_EQ(ui::findByIdentifier(action().body(), "brightness.recovery.review"), nullptr);
    fields.automaticOwnership = std::vector<AutomaticBrightnessOwnership>{};
    EXPECT_NE(ui::findByIdentifier(action().body(), "brightness.recovery.review"), nullptr);
}

TEST_F(BrightnessRecoveryResolutionActionTests, CancelChangesNothingAndConfirmArchivesThenReapplies) {
    monitor->fields().recoveryIssue = AutomaticBrightnessRecoveryIssue::invalidJournal;
    ui::press(ui::node(action().body(), "brightness.recovery.review"));
    // Built again after the press, since the earlier body was made while the confirmation was
    // still closed.
    auto body = action().body();
    EXPECT_TRUE(ui::showsText(body, "Resolve previous brightness recovery"));
    ui::press(*ui::findByText(body, "Cancel"));
    EXPECT_FALSE(*showing);
    EXPECT_EQ(reapplied, 0);
    EXPECT_EQ(monitor->fields().recoveryIssue.value(), AutomaticBrightnessRecoveryIssue::invalidJournal);

    ui::press(ui::node(action().body(), "brightness.recovery.review"));
    ui::press(*ui::findByText(action().body(), "I Confirm & Archive"));
    EXPECT_EQ(reapplied, 1);
    EXPECT_FALSE(monitor->fields().recoveryIssue.value());
    EXPECT_EQ(ui::findByIdentifier(action().body(), "brightness.recovery.review"), nullptr);
    // Archiving itself writes to no display; the callback in this fixture merely counts.
    EXPECT_TRUE(displays.writes().empty());
}

TEST_F(BrightnessRecoveryResolutionActionTests, FailedResolutionDoesNotReapply) {
    monitor->fields().recoveryIssue = AutomaticBrightnessRecoveryIssue::previousBoot;
    // The journal cannot be written where a file stands in for its folder.
    fs::remove_all(root.path() / "Zolvat");
    { std::ofstream(root.path() / "Zolvat") << "x"; }
    // Calls the confirmation directly, without opening the dialog. The issue has to survive the
    // failure, so the button is still there for another try.
    action().confirm();
    EXPECT_EQ(reapplied, 0);
    EXPECT_NE(ui::findByIdentifier(action().body(), "brightness.recovery.review"), nullptr);
}

}  // namespace
}  // namespace zolvat
