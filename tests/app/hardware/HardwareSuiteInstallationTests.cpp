/*
 * Runs the install, removal and restart of the helper and guardian daemons against a simulated
 * registry that records the calls made to it. The guardian is registered first and unregistered
 * last, so the helper does not stand registered without it; a restart is a removal, a one-second
 * pause and a registration. Tests inject a failure by property list name, or a refused
 * authorisation, before they start the action, then run the loop to let it finish. The outcome
 * shows in the shared observables, the recorded calls and the counters of the fixture, which is
 * also the installation's host.
 */
#include "app/hardware/HardwareSuiteInstallation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/Clock.hpp"
#include "platform/sim/SimulatedServiceManager.hpp"

namespace zolvat {
namespace {

using InstallationLifecycleState = HardwareHelperLifecycleState;

const std::string installationHelperList = "com.mervadon.zolvat.hardware-helper.plist";
const std::string installationGuardianList = "com.mervadon.zolvat.fan-guardian.plist";
// Put into the registry's failures under a list's name, this makes both registering and
// unregistering that daemon fail.
const std::error_code refused = std::make_error_code(std::errc::operation_not_permitted);

HardwareHelperDiagnosticEvaluation readyToInstall() {
    HardwareHelperDiagnosticEvaluation evaluation;
    evaluation.readiness = HardwareHelperDiagnosticReadiness::readyToInstall;
    return evaluation;
}

// The installation against the simulated daemon registry; the host's inspection finds an intact
// suite ready to install unless the test says otherwise, and counts what it is asked to do.
struct SuiteInstallationTest : ::testing::Test, HardwareSuiteInstallation::Host {
    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    platform::SimulatedServiceManager serviceManager;
    // The installation is given these observables when it is built, so they come before it. Some
    // tests also assign state directly, because enabling daemons in the registry does not set it.
    Observable<InstallationLifecycleState> state{InstallationLifecycleState::notInstalled()};
    Observable<bool> isBusy{false};
    Observable<std::optional<Date>> lastCheckedAt;
    Observable<std::optional<HardwareSuiteUnmadeChange>> unmadeChange;
    HardwareSuiteInstallation installation{loop, serviceManager, *this, {state, isBusy, lastCheckedAt, unmadeChange}};
    // Handed out afresh whenever the installation asks for a new diagnosis, so a test must change
    // it before the action starts.
    HardwareHelperDiagnosticEvaluation evaluation = readyToInstall();
    int statusRefreshes = 0;
    // The refreshes whose health check waits for the daemons a change has just started.
    int statusRefreshesAfterChange = 0;
    int diagnosticRefreshes = 0;
    int suiteWorkStops = 0;

    bool isSuiteEmbedded() const override { return true; }
    bool isSuiteIntact() const override { return true; }
    bool canRestartSuite() const override { return true; }
    HardwareHelperDiagnosticEvaluation rediagnoseSuite() override { return evaluation; }
    void stopSuiteWork() override { ++suiteWorkStops; }
    void refreshSuiteStatus() override { ++statusRefreshes; }
    void refreshSuiteStatusAfterChange() override { ++statusRefreshesAfterChange; }
    void refreshDiagnostics() override { ++diagnosticRefreshes; }

    // Brings both daemons to the enabled state, status 1, without using the installation. The
    // calls made here are cleared, so a test sees only those of its action. Injected failures are
    // not cleared and would apply here too.
    void enableSuite() {
        serviceManager.requiresApproval = false;
        serviceManager.registerDaemon(installationGuardianList, [](std::exception_ptr) {});
        serviceManager.registerDaemon(installationHelperList, [](std::exception_ptr) {});
        serviceManager.calls.clear();
    }
    std::vector<std::string> calls() const { return serviceManager.calls; }
    // A failure must also release the busy flag and stamp the time of the check. The stamp is
    // compared with the present moment, so this has to be called before the clock moves on.
    void expectFailed(const std::string& message) {
        EXPECT_EQ(state.value(), InstallationLifecycleState::failed(message));
        EXPECT_FALSE(isBusy.value());
        EXPECT_EQ(lastCheckedAt.value(), clock.now());
    }
};

TEST_F(SuiteInstallationTest, InstallRegistersTheGuardianFirstAndTheApprovalWatchSeesTheApproval) {
    installation.install();
    // Busy is set within the call, before the loop has run, and that is what turns the removal
    // below away. The recorded calls then hold no unregister.
    EXPECT_TRUE(isBusy.value());
    installation.remove();  // refused while busy
    loop.runUntilIdle();
    EXPECT_EQ(calls(), (std::vector<std::string>{"register " + installationGuardianList, "register " + installationHelperList}));
    EXPECT_FALSE(isBusy.value());
    EXPECT_EQ(statusRefreshesAfterChange, 1);
    EXPECT_EQ(suiteWorkStops, 0);

    // Registration alone leaves both daemons waiting here, because enableSuite has not switched
    // the approval requirement off.
    installation.startApprovalWatch();
    loop.advance(10);
    EXPECT_EQ(statusRefreshes, 0);  // both still await approval
    serviceManager.approveAll();
    // Two seconds are enough for the watch to look again and notice the approval, which leads to a
    // single plain status refresh.
    loop.advance(2);
    EXPECT_EQ(statusRefreshes, 1);
    loop.advance(10);
    EXPECT_EQ(statusRefreshes, 1);  // the watch has ended
}

// A failed install that undid itself leaves the suite as it was: not installed, offered for install
// again, with why it failed said. One that could not undo (the guardian was there before) leaves a
// registered daemon, and that needs attention.
TEST_F(SuiteInstallationTest, AFailedInstallThatUndidItselfIsNotInstalledAndSaysWhy) {
    const std::string managerFailed =
        "macOS could not register the secure hardware suite. Run the qualification diagnostic, then try again.";
    struct Row {
        const char* name;
        bool guardianRegisteredBefore;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"nothing there before", false,
         {"register " + installationGuardianList, "register " + installationHelperList,
          "unregister " + installationGuardianList}},
        {"the guardian there before", true, {"register " + installationHelperList}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Failures must go first: the helper failure left by the previous row would otherwise stop
        // the unregistering below as well.
        serviceManager.failures.clear();
        serviceManager.unregisterDaemon(installationHelperList, [](std::exception_ptr) {});
        serviceManager.unregisterDaemon(installationGuardianList, [](std::exception_ptr) {});
        if (row.guardianRegisteredBefore) {
            // Without the approval requirement the guardian reaches status 1, which the end of the
            // row expects to find untouched.
            serviceManager.requiresApproval = false;
            serviceManager.registerDaemon(installationGuardianList, [](std::exception_ptr) {});
        }
        serviceManager.calls.clear();
        state = InstallationLifecycleState::notInstalled();
        // The counter runs on across the rows, so each row compares with its own starting value.
        const int diagnostics = diagnosticRefreshes;
        // Only the helper is made to fail. The refused call is still recorded, which is why the
        // expected lists contain its registration.
        serviceManager.failures[installationHelperList] = refused;
        installation.install();
        loop.runUntilIdle();
        EXPECT_EQ(calls(), row.calls);
        EXPECT_EQ(diagnosticRefreshes, diagnostics + 1);
        EXPECT_EQ(statusRefreshesAfterChange, 0);
        // An install undoes only what it registered itself. With nothing there before, it takes
        // the guardian out again and the suite is back where it started. A guardian that was
        // already there is neither registered again nor removed, so the only call is the helper's.
        if (!row.guardianRegisteredBefore) {
            EXPECT_EQ(state.value(), InstallationLifecycleState::notInstalled());
            EXPECT_FALSE(isBusy.value());
            ASSERT_TRUE(unmadeChange.value());
            EXPECT_EQ(unmadeChange.value()->cause, HardwareSuiteUnmadeChange::Cause::failedAndUndone);
            // Searching backwards from position 0 can match only at the start, so this checks a
            // prefix. The added space shows that more text follows the message.
            EXPECT_EQ(unmadeChange.value()->explanation.rfind(managerFailed + " ", 0), 0u) << unmadeChange.value()->explanation;
            EXPECT_EQ(serviceManager.daemonStatus(installationGuardianList), 0);
        } else {
            expectFailed(managerFailed);
            // The first row left an explanation here, so an empty value shows that the new install
            // cleared it.
            EXPECT_EQ(unmadeChange.value(), std::nullopt);
            EXPECT_EQ(serviceManager.daemonStatus(installationGuardianList), 1);
        }
    }
}

// Authorisation that was not given is no failure of the service manager, and changed nothing: the
// suite's state and the work relying on its daemons stay as they were, and the action says only
// that it was not authorised, and why. The next action that goes ahead takes the words back.
TEST_F(SuiteInstallationTest, AChangeWithoutAuthorisationChangesNothingAndSaysWhy) {
    const std::string cause = "pkexec is not installed (Debian's package \"pkexec\").";
    const auto healthy = InstallationLifecycleState::healthy("19");
    struct Row {
        const char* action;
        void (HardwareSuiteInstallation::*act)();
        bool installed;
        std::string refusal;
    };
    const Row rows[] = {
        {"install", &HardwareSuiteInstallation::install, false,
         "The secure hardware suite was not registered: the administrator's authorisation was not given. " + cause},
        {"remove", &HardwareSuiteInstallation::remove, true,
         "The secure hardware suite was not removed: the administrator's authorisation was not given. " + cause},
        {"restart", &HardwareSuiteInstallation::restart, true,
         "The secure hardware suite was not restarted: the administrator's authorisation was not given. " + cause},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        // The refusal from the previous row is lifted before the suite is arranged and set again
        // just before the action, so that it meets the action and not the set-up.
        serviceManager.authorizationUnavailable.reset();
        if (row.installed) enableSuite();
        const auto before = row.installed ? healthy : InstallationLifecycleState::notInstalled();
        state = before;
        const int stops = suiteWorkStops;
        const int diagnostics = diagnosticRefreshes;
        serviceManager.authorizationUnavailable = cause;
        (installation.*row.act)();
        // Two seconds go past the one-second pause of a restart, so a restart that carried on
        // despite the refusal would show in the checks below.
        loop.advance(2);
        EXPECT_EQ(state.value(), before);
        EXPECT_EQ(unmadeChange.value(),
                  (HardwareSuiteUnmadeChange{HardwareSuiteUnmadeChange::Cause::notAuthorised, row.refusal}));
        EXPECT_FALSE(isBusy.value());
        // An unchanged count shows that authorisation is settled before the suite's work is
        // stopped. Stopping first would interrupt daemons that then stay in place.
        EXPECT_EQ(suiteWorkStops, stops);
        EXPECT_EQ(diagnosticRefreshes, diagnostics);
        EXPECT_EQ(serviceManager.daemonStatus(installationHelperList), row.installed ? 1 : 0);
    }
    serviceManager.authorizationUnavailable.reset();
    // The suite is still enabled from the last row, so this restart can go ahead. The refresh
    // count of 1 covers the whole test, which shows that the three refused actions asked for none.
    installation.restart();
    loop.advance(2);
    EXPECT_EQ(unmadeChange.value(), std::nullopt);
    EXPECT_EQ(statusRefreshesAfterChange, 1);
}

TEST_F(SuiteInstallationTest, AnInstallTheFreshInspectionNoLongerPermitsIsRefusedWithoutRegistering) {
    // The host still reports the suite as intact, so it is the new diagnosis that blocks the
    // install, before a single registry call.
    evaluation.readiness = HardwareHelperDiagnosticReadiness::invalidSignature;
    evaluation.signatureIssue = HardwareHelperSignatureIssue::adHocBuild;
    installation.install();
    loop.runUntilIdle();
    EXPECT_TRUE(calls().empty());
    expectFailed("Installation was blocked because the app, helper, or guardian no longer matches the verified "
                 "preflight.");
}

TEST_F(SuiteInstallationTest, RemovalUnregistersTheHelperFirstAndReportsAFailure) {
    enableSuite();
    installation.remove();
    // Checked without running the loop: the removal is complete when the call returns. Install and
    // restart need loop turns to finish.
    EXPECT_EQ(calls(), (std::vector<std::string>{"unregister " + installationHelperList, "unregister " + installationGuardianList}));
    EXPECT_EQ(suiteWorkStops, 1);
    EXPECT_EQ(statusRefreshesAfterChange, 1);
    EXPECT_FALSE(isBusy.value());

    enableSuite();
    serviceManager.failures[installationGuardianList] = refused;
    // The helper is unregistered before the guardian fails, and unlike a failed install this is
    // not undone. Half a removal is reported as a failure.
    installation.remove();
    expectFailed("macOS could not remove the secure hardware suite. Check approval in System Settings, then try "
                 "again.");
    EXPECT_EQ(serviceManager.daemonStatus(installationHelperList), 0);  // stays removed
}

TEST_F(SuiteInstallationTest, RestartPausesASecondBetweenRemovalAndRegistration) {
    enableSuite();
    installation.restart();
    // The pause is tested from both sides. After 0.5 s only the two removals have happened; the
    // next 0.5 s makes exactly 1 s, and both registrations follow.
    loop.advance(0.5);
    EXPECT_EQ(suiteWorkStops, 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"unregister " + installationHelperList, "unregister " + installationGuardianList}));
    loop.advance(0.5);
    EXPECT_EQ(calls(), (std::vector<std::string>{"unregister " + installationHelperList, "unregister " + installationGuardianList,
                                                 "register " + installationGuardianList, "register " + installationHelperList}));
    loop.runUntilIdle();
    EXPECT_EQ(statusRefreshesAfterChange, 1);
    EXPECT_FALSE(isBusy.value());
}

// Each action's changes form one group, which a platform that asks for authorisation asks for once;
// a failure ends the group too.
TEST_F(SuiteInstallationTest, EachActionsChangesFormOneGroup) {
    struct Row {
        const char* action;
        std::function<void()> arrange;
        void (HardwareSuiteInstallation::*act)();
    };
    // The failed install comes last because its injected failure is not cleared afterwards and
    // would upset the set-up of a later row.
    const std::vector<Row> rows = {
        {"install", [] {}, &HardwareSuiteInstallation::install},
        {"restart", [this] { enableSuite(); }, &HardwareSuiteInstallation::restart},
        {"remove", [this] { enableSuite(); }, &HardwareSuiteInstallation::remove},
        {"failed install",
         [this] {
             // Leaves the guardian enabled and the helper absent, so the install has one
             // registration to make and that one fails.
             enableSuite();
             serviceManager.unregisterDaemon(installationHelperList, [](std::exception_ptr) {});
             serviceManager.calls.clear();
             serviceManager.failures[installationHelperList] = refused;
         },
         &HardwareSuiteInstallation::install},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        row.arrange();
        // Cleared after the arrangement, whose own registry changes must not count as groups of
        // the action.
        serviceManager.changeGroups.clear();
        (installation.*row.act)();
        loop.advance(2);
        loop.runUntilIdle();
        EXPECT_FALSE(calls().empty());
        // Expects one group holding exactly the recorded calls in order. For a restart that is
        // four calls, so the group stays open across the one-second pause.
        EXPECT_EQ(serviceManager.changeGroups, std::vector<std::vector<std::string>>{calls()});
        EXPECT_FALSE(serviceManager.isGrouping());
        EXPECT_FALSE(isBusy.value());
    }
}

TEST_F(SuiteInstallationTest, ARestartWhoseHelperRemovalFailsTouchesNothingElse) {
    enableSuite();
    serviceManager.failures[installationHelperList] = refused;
    installation.restart();
    loop.runUntilIdle();
    // The helper is unregistered first, so its failure stops the restart while the guardian is
    // still registered.
    EXPECT_EQ(calls(), std::vector<std::string>{"unregister " + installationHelperList});
    expectFailed("macOS could not restart the secure hardware suite. Its current registration may need attention.");
    // Waits well past the one-second pause to show that no registration was left scheduled after
    // the failure.
    loop.advance(5);
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace zolvat
