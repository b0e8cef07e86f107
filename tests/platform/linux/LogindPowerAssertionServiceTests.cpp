// Power assertions as logind inhibitor locks, against the logind mock on a private system bus.

#include "platform/linux/LogindPowerAssertionService.hpp"

#include <gtest/gtest.h>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::Inhibitor;
using testing::waitUntil;

class LogindPowerAssertionServiceTests : public testing::PrivateBusTest {
protected:
    std::vector<Inhibitor> inhibitors() const { return testing::listedInhibitors(logind); }

    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::LogindPowerAssertionService assertions{connect(systemBus), ""};
};

TEST_F(LogindPowerAssertionServiceTests, EachAssertionHoldsItsLockUntilReleased) {
    auto system = assertions.createAssertionWithName("PreventUserIdleSystemSleep", platform::kPowerAssertionLevelOn,
                                                     "Keeping awake");
    ASSERT_TRUE(system) << assertions.refusalReason();
    EXPECT_EQ(inhibitors(), (std::vector<Inhibitor>{{"sleep:handle-lid-switch", "Zolvat", "Keeping awake", "block"}}));

    // Switching kinds takes the new lock before the old one goes, so both are held in between.
    auto display = assertions.createAssertionWithName("PreventUserIdleDisplaySleep", platform::kPowerAssertionLevelOn,
                                                      "Keeping the display awake");
    ASSERT_TRUE(display);
    EXPECT_NE(*display, *system);
    EXPECT_EQ(inhibitors().size(), 2u);

    assertions.releaseAssertion(*system);
    EXPECT_TRUE(waitUntil([&] {
        return inhibitors() == std::vector<Inhibitor>{
                                   {"sleep:handle-lid-switch:idle", "Zolvat", "Keeping the display awake", "block"}};
    }));
    assertions.releaseAssertion(*display);
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }));
    // Releasing again, or an assertion never made, changes nothing.
    assertions.releaseAssertion(*display);
    assertions.releaseAssertion(12345);
    EXPECT_EQ(assertions.refusalReason(), "");
}

TEST_F(LogindPowerAssertionServiceTests, AChildStartedWhileTheLockIsHeldDoesNotKeepIt) {
    auto held = assertions.createAssertionWithName("PreventUserIdleSystemSleep", platform::kPowerAssertionLevelOn,
                                                   "Keeping awake");
    ASSERT_TRUE(held);
    testing::ChildProcess child("/bin/sleep", {"600"});
    assertions.releaseAssertion(*held);
    EXPECT_TRUE(waitUntil([&] { return inhibitors().empty(); }, std::chrono::seconds(20)));
}

TEST_F(LogindPowerAssertionServiceTests, RefusesWhatNoLockStandsForWithAReason) {
    EXPECT_FALSE(assertions.createAssertionWithName("PreventSystemSleep", platform::kPowerAssertionLevelOn, "x"));
    EXPECT_EQ(assertions.refusalReason(), "no logind lock stands for the assertion type PreventSystemSleep");
    EXPECT_FALSE(assertions.declareUserActivity("Wake", platform::UserActivityType::remote));
    EXPECT_EQ(assertions.refusalReason(), "logind takes no declaration of user activity");
    EXPECT_TRUE(inhibitors().empty());
}

}  // namespace
}  // namespace zolvat
