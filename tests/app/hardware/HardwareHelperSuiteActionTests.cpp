#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using State = HardwareHelperLifecycleState;

const std::string helperList = "com.mervadon.zolvat.hardware-helper.plist";
const std::string guardianList = "com.mervadon.zolvat.fan-guardian.plist";
const std::error_code refused = std::make_error_code(std::errc::operation_not_permitted);

struct SuiteActionTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void make() {
        manager = suite.makeManager();
        suite.loop.runUntilIdle();
        suite.serviceManager.calls.clear();
    }
    std::vector<std::string> calls() const { return suite.serviceManager.calls; }
};

TEST_F(SuiteActionTest, InstallRegistersTheGuardianFirstAndTheApprovalWatchSeesTheApproval) {
    make();
    ASSERT_TRUE(manager->canInstallSuite());
    manager->installSuite();
    EXPECT_TRUE(manager->isBusy().value());
    manager->removeSuite();  // refused while busy
    suite.loop.runUntilIdle();
    EXPECT_EQ(calls(), (std::vector<std::string>{"register " + guardianList, "register " + helperList}));
    EXPECT_FALSE(manager->isBusy().value());
    EXPECT_EQ(manager->state().value(), State::approvalRequired());

    manager->startApprovalWatch();
    suite.loop.advance(10);
    EXPECT_EQ(manager->state().value(), State::approvalRequired());
    suite.serviceManager.approveAll();
    suite.loop.advance(2);
    EXPECT_EQ(manager->state().value(), State::healthy("19"));
}

TEST_F(SuiteActionTest, AFailedHelperRegistrationUndoesTheGuardiansRegistration) {
    make();
    suite.serviceManager.failures[helperList] = refused;
    manager->installSuite();
    suite.loop.runUntilIdle();
    EXPECT_EQ(calls(), (std::vector<std::string>{"register " + guardianList, "register " + helperList,
                                                 "unregister " + guardianList}));
    EXPECT_EQ(manager->state().value(),
              State::failed("macOS could not register the secure hardware suite. Run the qualification diagnostic, "
                            "then try again."));
    EXPECT_FALSE(manager->isBusy().value());
    EXPECT_EQ(suite.serviceManager.daemonStatus(guardianList), 0);
}

TEST_F(SuiteActionTest, AnInstallWhoseSignaturesChangedIsRefusedWithoutRegistering) {
    make();
    ASSERT_TRUE(manager->canInstallSuite());
    auto adHoc = testing::signingInformation("com.mervadon.zolvat.hardware-helper");
    adHoc.teamIdentifier.clear();
    adHoc.certificates.clear();
    suite.codeIdentity.staticCode[suite.helperExecutable()] = adHoc;
    manager->installSuite();
    suite.loop.runUntilIdle();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(manager->state().value(),
              State::failed("Installation was blocked because the app, helper, or guardian no longer matches the "
                            "verified preflight."));
    EXPECT_EQ(manager->diagnosticSnapshot().value()->helperIdentity.validation, HardwareCodeSignatureValidation::adHoc);
}

TEST_F(SuiteActionTest, RemovalUnregistersTheHelperFirstAndReportsAFailure) {
    suite.enableSuite();
    make();
    manager->removeSuite();
    EXPECT_EQ(calls(), (std::vector<std::string>{"unregister " + helperList, "unregister " + guardianList}));
    EXPECT_EQ(manager->state().value(), State::notInstalled());

    suite.enableSuite();
    suite.serviceManager.failures[guardianList] = refused;
    manager->refreshSuiteStatus();
    manager->removeSuite();
    EXPECT_EQ(manager->state().value(),
              State::failed("macOS could not remove the secure hardware suite. Check approval in System Settings, then "
                            "try again."));
    EXPECT_EQ(suite.serviceManager.daemonStatus(helperList), 0);  // stays removed
}

TEST_F(SuiteActionTest, RestartPausesASecondBetweenRemovalAndRegistration) {
    suite.enableSuite();
    make();
    ASSERT_TRUE(manager->canRestartSuite());
    manager->restartSuite();
    suite.loop.advance(0.5);
    EXPECT_EQ(calls(), (std::vector<std::string>{"unregister " + helperList, "unregister " + guardianList}));
    suite.loop.advance(0.5);
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_EQ(calls()[2], "register " + guardianList);
    suite.loop.runUntilIdle();
    EXPECT_EQ(manager->state().value(), State::healthy("19"));
    EXPECT_FALSE(manager->isBusy().value());
}

TEST_F(SuiteActionTest, ARestartWhoseHelperRemovalFailsTouchesNothingElse) {
    suite.enableSuite();
    make();
    suite.serviceManager.failures[helperList] = refused;
    manager->restartSuite();
    suite.loop.runUntilIdle();
    EXPECT_EQ(calls(), std::vector<std::string>{"unregister " + helperList});
    EXPECT_EQ(manager->state().value(),
              State::failed("macOS could not restart the secure hardware suite. Its current registration may need "
                            "attention."));
    suite.loop.advance(5);
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace zolvat
