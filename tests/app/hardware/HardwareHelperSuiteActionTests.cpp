/*
 * Runs installation and approval through the manager and compares the service registrations it
 * makes and the lifecycle state it ends in. The install call only begins the work: the manager is
 * busy until the loop has been drained, then waits for approval. A separate watch carries it from
 * there to healthy once the services are approved. When the signatures differ from the earlier
 * inspection, the install ends in a failed state before the first registration.
 */
#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperManager.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using SuiteActionLifecycleState = HardwareHelperLifecycleState;

const std::string suiteActionHelperList = "com.mervadon.zolvat.hardware-helper.plist";
const std::string suiteActionGuardianList = "com.mervadon.zolvat.fan-guardian.plist";

// The suite actions through the manager, against its real inspection and health check; the
// installation's own steps are tested on it directly.
struct SuiteActionTest : ::testing::Test {
    HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;

    void make() {
        manager = suite.makeManager();
        suite.loop.runUntilIdle();
        // Creating the manager may call the service as well; clearing here leaves only what the
        // action under test does.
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
    EXPECT_EQ(calls(), (std::vector<std::string>{"register " + suiteActionGuardianList, "register " + suiteActionHelperList}));
    EXPECT_FALSE(manager->isBusy().value());
    EXPECT_EQ(manager->state().value(), SuiteActionLifecycleState::approvalRequired());

    manager->startApprovalWatch();
    // Ten seconds without approval must leave the state alone; after the approval two seconds are
    // enough for the watch to notice.
    suite.loop.advance(10);
    EXPECT_EQ(manager->state().value(), SuiteActionLifecycleState::approvalRequired());
    suite.serviceManager.approveAll();
    suite.loop.advance(2);
    EXPECT_EQ(manager->state().value(), SuiteActionLifecycleState::healthy("19"));
}

TEST_F(SuiteActionTest, AnInstallWhoseSignaturesChangedIsRefusedWithoutRegistering) {
    make();
    ASSERT_TRUE(manager->canInstallSuite());
    auto adHoc = testing::signingInformation("com.mervadon.zolvat.hardware-helper");
    adHoc.teamIdentifier.clear();
    adHoc.certificates.clear();
    // The change comes after the manager has allowed the install, so only a fresh reading of the
    // signatures during the install can catch it.
    suite.codeIdentity.staticCode[suite.helperExecutable()] = adHoc;
    manager->installSuite();
    suite.loop.runUntilIdle();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(manager->state().value(),
              SuiteActionLifecycleState::failed("Installation was blocked because the app, helper, or guardian no longer matches the "
                            "verified preflight."));
    EXPECT_EQ(manager->diagnosticSnapshot().value()->helperIdentity.validation, HardwareCodeSignatureValidation::adHoc);
}

}  // namespace
}  // namespace zolvat
