/*
 * Checks the Thermal settings tab against a hardware helper manager that runs on a simulated
 * suite. Tests put the manager in a state, either by setting it directly or by running real work
 * on the suite's loop, then build the view's tree and compare its nodes with fixed wording or with
 * the manager's own answers. Pressed controls act back on the manager, the login items or the
 * pasteboard, and a new body() shows the outcome. Time moves only when a test advances the loop,
 * so work queued there must be run before its result is read.
 */
#include "app/settings/ThermalSettingsView.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/AppState.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/hardware/HardwareHelperManager.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/KernelInfo.hpp"
#include "platform/linux/DMIMachineModel.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "tests/app/StartedControllerFixture.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/helper/HelperTestSupport.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "ui/Query.hpp"

namespace zolvat {
namespace {

using ui::Node;
using ThermalLifecycleState = HardwareHelperLifecycleState;

// Two worlds meet here: app state and thermal monitor come from the started controller of the base
// fixture, while the manager belongs to the separate suite, with its own clock and loop.
class ThermalSettingsViewTests : public testing::StartedControllerFixture {
protected:
    void SetUp() override {
        StartedControllerFixture::SetUp();
        manager = suite.makeManager();
    }
    // The view is bound to the manager held at the moment of the call, so a test that replaces
    // manager has to call this again. The clock is passed as a function, so the view sees later
    // times too.
    ThermalSettingsView view() {
        return ThermalSettingsView(c().appState(), c().thermalMonitor(), *manager,
                                   ThermalSettingsView::Actions{[this] { return suite.clock.now(); }, &loginItems, &pasteboard});
    }
    // Gathers the visible texts under the first node whose identifier begins with
    // "thermal.install" or is exactly "thermal.approve"; rfind with position 0 is a prefix test.
    // When no such node exists the list is empty, which then fails the comparison instead of
    // crashing.
    std::vector<std::string> controlTexts(const ThermalSettingsView& v) {
        // Kept in a local because the pointer found next points into this tree.
        Node body = v.body();
        const Node* controls = ui::findNode(body, [](const Node& n) {
            return n.accessibilityIdentifier.rfind("thermal.install", 0) == 0 || n.accessibilityIdentifier == "thermal.approve";
        });
        return controls ? ui::visibleTexts(*controls) : std::vector<std::string>{};
    }

    // Declared before manager so that it is destroyed after it: the manager works with this
    // suite's clock, loop and services until its own end.
    testing::HardwareSuiteFixture suite;
    std::unique_ptr<HardwareHelperManager> manager;
    testing::NoLoginItems loginItems;
    platform::InProcessPasteboard pasteboard;
};

TEST_F(ThermalSettingsViewTests, InstallationControlsFollowTheSuiteState) {
    // One view serves the whole test, so each state set below also checks that the controls are
    // derived anew in body().
    auto v = view();
    manager->setStateForTesting(ThermalLifecycleState::approvalRequired());
    EXPECT_EQ(controlTexts(v), (std::vector<std::string>{"Open macOS Approval Settings"}));
    ui::press(ui::node(v.body(), "thermal.approve"));
    EXPECT_EQ(loginItems.settingsOpened, 1);

    manager->setStateForTesting(ThermalLifecycleState::failed("The helper did not answer."));
    auto body = v.body();
    // Compared with the manager's answer rather than a fixed value: the repair button must be
    // there exactly when a restart is possible. Checking again is offered whatever that answer is.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.repair") != nullptr, manager->canRestartSuite());
    EXPECT_NE(ui::findByIdentifier(body, "thermal.checkAgain"), nullptr);
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.suite.failure"), "The helper did not answer."));

    manager->setStateForTesting(ThermalLifecycleState::enabled());
    body = v.body();
    EXPECT_EQ(controlTexts(v), (std::vector<std::string>{"Restart Suite", "Remove Suite"}));
    // Enabled is not yet healthy: the suite can be restarted or removed, but no sensor section is
    // shown.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.sensors"), nullptr);
    // The press only raises a confirmation. Cancel has to lower it again, and the manager is still
    // there for the states that follow.
    ui::press(ui::node(body, "thermal.remove"));
    EXPECT_TRUE(v.confirmsHelperRemoval());
    body = v.body();
    EXPECT_TRUE(ui::showsText(body, "Remove Zolvat Hardware Helper?"));
    ui::press(*ui::findByText(ui::node(body, "thermal.removeConfirmation"), "Cancel"));
    EXPECT_FALSE(v.confirmsHelperRemoval());

    manager->setStateForTesting(ThermalLifecycleState::unavailableInBuild());
    EXPECT_EQ(controlTexts(v), (std::vector<std::string>{"This development build contains no privileged executable."}));

    manager->setStateForTesting(ThermalLifecycleState::notInstalled());
    body = v.body();
    EXPECT_EQ(ui::node(body, "thermal.install").enabled, manager->canInstallSuite());
    // The preflight explanation is the opposite of the install button: present when installing is
    // impossible, absent when the button is enabled.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.preflight") != nullptr, !manager->canInstallSuite());
}

// A restart whose password was refused leaves the healthy suite as it was, qualification offered
// as before, and says only the refusal.
TEST_F(ThermalSettingsViewTests, ARefusedRestartLeavesTheSuiteAsItWasAndSaysTheRefusal) {
    manager = suite.makeHealthyManager();
    ASSERT_TRUE(manager->state().value().is<ThermalLifecycleState::Healthy>());
    // Taken before the refused restart, since the rule is that the offer stays the same, not that
    // it has a particular value.
    const bool qualificationOffered = manager->canStartQualificationSession();
    suite.serviceManager.authorizationUnavailable = "The password was refused.";
    auto v = view();
    ui::press(ui::node(v.body(), "thermal.restart"));
    // The outcome of the press arrives through the loop, so simulated time has to pass before the
    // tree is read.
    suite.loop.advance(2);
    const auto body = v.body();
    EXPECT_TRUE(manager->state().value().is<ThermalLifecycleState::Healthy>());
    // A refusal has its own node, thermal.suite.unmadeChange. Showing it as a suite failure would
    // suggest that a working suite had broken.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.suite.failure"), nullptr);
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.suite.unmadeChange"),
                              "The secure hardware suite was not restarted: the administrator's authorisation was not "
                              "given. The password was refused."));
    EXPECT_EQ(manager->canStartQualificationSession(), qualificationOffered);
    EXPECT_EQ(ui::node(body, "thermal.startQualification").enabled, qualificationOffered);
}

// Once the suite is removed, nothing its probes found is shown as standing.
TEST_F(ThermalSettingsViewTests, ARemovedSuiteShowsNoProbeQualification) {
    manager = suite.makeHealthyManager();
    const Date at = suite.clock.now();
    manager->setSensorProbesForTesting(
        {{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, at, 4, "hwmon"},
         {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::qualified, at, 3, "intel-rapl"}});
    auto v = view();
    // Shows that the probe row was there before removal; without this its absence afterwards would
    // prove nothing.
    EXPECT_NE(ui::findByIdentifier(v.body(), "thermal.probe.appleSMC"), nullptr);
    manager->removeSuite();
    // Lets the removal finish on the loop; the assertion after it stops the test if the suite is
    // not really gone.
    suite.loop.runUntilIdle();
    ASSERT_EQ(manager->state().value(), ThermalLifecycleState::notInstalled());
    const auto body = v.body();
    EXPECT_FALSE(ui::showsText(body, "Qualified read-only"));
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.probe.appleSMC"), nullptr);
    EXPECT_TRUE(manager->sensorProbePresentations(suite.clock.now()).empty());
}

TEST_F(ThermalSettingsViewTests, HealthySuiteShowsSensorsFansAndZones) {
    // Setting the state directly skips the probing, so probes, fans and temperatures have to be
    // supplied by hand below.
    manager->setStateForTesting(ThermalLifecycleState::healthy("42"));
    const Date at = suite.clock.now();
    manager->setSensorProbesForTesting(
        {{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, at, 4, "hwmon"},
         {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::qualified, at, 3, "intel-rapl"}});
    // The fan's index counts from 0 but its title counts from 1, so fan 0 is expected as "Fan 1"
    // in the node thermal.fan.0.
    manager->setFanHardwareForTesting(FanHardwareEnvelope{"Mac16,6", {{0, 1000, 5000, 2000}}});
    // The values are chosen to show rounding to one decimal: 48.04 becomes "48.0" and 61.26
    // becomes "61.3". The counts 7 and 8 become "7 of 8".
    manager->setTemperatureAggregatesForTesting(
        std::vector<TemperatureSensorAggregate>{{TemperatureSensorFamily::cpu, 48.04, 61.26, 7, 8, suite.clock.now()}});
    auto body = view().body();
    EXPECT_NE(ui::findByIdentifier(body, "thermal.sensors"), nullptr);
    // Qualified probes do not amount to a qualification of the suite: the evidence still says that
    // there has never been one.
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.sensorEvidence"), "Never qualified"));
    // Each probe says which source stood in for the Mac's, in the evidence and in the probe list.
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.probe.appleSMC"), "Temperature and fan sensors · hwmon"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.probe.powermetrics"), "Apple power estimates · RAPL"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.sensors"), "Apple power estimates · RAPL"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.fan.0"), "Fan 1"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.zone.cpu"), "Avg 48.0 °C · Max 61.3 °C"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.zone.cpu"), "7 of 8 allowlisted sensor zones qualified"));
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.qualification"), "Not started"));
    EXPECT_EQ(ui::node(body, "thermal.startQualification").enabled, manager->canStartQualificationSession());
    // The item stays in the copy menu without a session but is disabled.
    EXPECT_FALSE(ui::findByText(ui::node(body, "thermal.copy"), "Repeated Qualification Session JSON")->enabled);
}

// The fans' range, the zones and the receipt are described by the source that fed them: the SMC,
// itself or through applesmc, or the hwmon sensors standing in for one.
TEST_F(ThermalSettingsViewTests, TheSensorCaptionsNameTheSourceThatFedThem) {
    manager->setStateForTesting(ThermalLifecycleState::healthy("42"));
    manager->setFanHardwareForTesting(FanHardwareEnvelope{"Mac16,6", {{0, 1000, 5000, 2000}}});
    manager->setTemperatureAggregatesForTesting(
        std::vector<TemperatureSensorAggregate>{{TemperatureSensorFamily::cpu, 48, 61, 8, 8, suite.clock.now()}});
    struct Row {
        std::optional<std::string> source;
        const char* fans;
        const char* zones;
        const char* receipt;
    };
    const Row smc{std::nullopt,
                  "The range is SMC-reported and recommended, not a physical firmware limit. It is read-only evidence and "
                  "does not unlock fan control.",
                  "These are the average and maximum of observed SMC sensor zones, not per-core temperatures or externally "
                  "calibrated measurements.",
                  "The hardware receipt contains compatibility outcomes and sensor counts only—never temperatures, watts, "
                  "RPM, display identifiers, SMC keys, or privileged errors."};
    // Copied from the first row because applesmc still reads the SMC: the source differs but all
    // three captions must be the same.
    Row applesmc = smc;
    applesmc.source = "applesmc";
    const Row hwmon{"hwmon",
                    "The range is hwmon-reported, not a physical firmware limit. It is read-only evidence and does not "
                    "unlock fan control.",
                    "These are the average and maximum of observed hwmon sensors, not per-core temperatures or externally "
                    "calibrated measurements.",
                    "The hardware receipt contains compatibility outcomes and sensor counts only—never temperatures, watts, "
                    "RPM, display identifiers, hwmon sensor names, or privileged errors."};
    // Fans and temperatures stay as set above and only the probe's source changes, so a different
    // caption can only be due to the source.
    for (const Row& row : {smc, applesmc, hwmon}) {
        SCOPED_TRACE(row.source.value_or("the Mac's own"));
        manager->setSensorProbesForTesting(
            {{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, suite.clock.now(), 4, row.source}});
        const Node body = view().body();
        EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.fans"), row.fans));
        EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.zones"), row.zones));
        // Looked for in the whole body, unlike the other two captions, which must sit in their own
        // sections.
        EXPECT_TRUE(ui::showsText(body, row.receipt));
    }
}

TEST_F(ThermalSettingsViewTests, QualifiedSessionOffersTheCampaigns) {
    // Taken before the session is qualified, to show that the campaign controls are missing until
    // then.
    auto before = view().body();
    EXPECT_EQ(ui::findByIdentifier(before, "thermal.restartTest"), nullptr);
    suite.markQualified(*manager);
    auto body = view().body();
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.session"), "Repeated qualification complete"));
    // Presence and permission are separate: the qualified session brings the buttons, while the
    // manager decides whether each one can be pressed.
    EXPECT_EQ(ui::node(body, "thermal.restartTest").enabled, manager->canStartHelperRestartCampaign());
    EXPECT_EQ(ui::node(body, "thermal.armSleepWake").enabled, manager->canStartSleepWakeCampaign());
    // Nothing has been armed yet, so there is nothing to cancel.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.cancelSleepWake"), nullptr);
    EXPECT_TRUE(ui::findByText(ui::node(body, "thermal.copy"), "Repeated Qualification Session JSON")->enabled);
}

TEST_F(ThermalSettingsViewTests, ProtectionDefaultsOnAndCopyTitleFollowsTheLastCopy) {
    auto v = view();
    auto body = v.body();
    // The switch's state is optional, so comparing it with true also fails if the node carries no
    // state at all.
    EXPECT_EQ(ui::node(body, "thermal.protection").isOn, true);
    ui::toggle(ui::node(body, "thermal.protection"), false);
    // Read back through AppState from the defaults, which shows that the switch changed the stored
    // setting and not just the view.
    EXPECT_FALSE(AppState::thermalProtectionEnabled(defaults));

    EXPECT_EQ(ui::node(v.body(), "thermal.copy").text, "Copy Evidence");
    // Puts known text on the pasteboard so that a copy of nothing can be seen to leave both the
    // text and the menu's title alone.
    pasteboard.setString("kept");
    v.copy(std::nullopt);
    EXPECT_EQ(ui::node(v.body(), "thermal.copy").text, "Copy Evidence");
    EXPECT_EQ(pasteboard.string(), "kept");
    v.copy(std::string("{}"));
    EXPECT_EQ(pasteboard.string(), "{}");
    EXPECT_EQ(ui::node(v.body(), "thermal.copy").text, "Copied");
    suite.loop.advance(5);  // the diagnostic the manager starts with
    ui::press(ui::node(v.body(), "thermal.runDiagnostic"));
    // "Copied" speaks of evidence that a new diagnostic is about to replace, so starting one puts
    // the title back.
    EXPECT_EQ(ui::node(v.body(), "thermal.copy").text, "Copy Evidence");
}

// All nine items are listed from the start, in a fixed order; holding a proof changes whether its
// item is enabled, not whether it is there.
TEST_F(ThermalSettingsViewTests, CopyMenuOffersEachProofOnlyWhenHeld) {
    auto v = view();
    auto menu = ui::node(v.body(), "thermal.copy");
    std::vector<std::string> titles;
    for (const Node& item : menu.children) titles.push_back(item.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"Model Capability Matrix JSON", "Secure Suite Diagnostic JSON",
                                                "Hardware Qualification Receipt JSON", "Repeated Qualification Session JSON",
                                                "Qualification Attempt JSON", "Helper Restart Proof JSON",
                                                "Guardian Crash Proof JSON", "Sleep/Wake Proof JSON",
                                                "Physical Qualification Campaign Draft JSON"}));
    // Before the first diagnostic and without a session only the matrix can be copied.
    for (const Node& item : menu.children) EXPECT_EQ(item.enabled, item.text == "Model Capability Matrix JSON") << item.text;
    EXPECT_FALSE(ui::findByText(menu, "Qualification Attempt JSON")->enabled);

    suite.loop.advance(5);  // the diagnostic the manager starts with
    // Looked up in a new tree because menu is a copy made before the diagnostic ran, where this
    // item is still disabled.
    ui::press(*ui::findByText(ui::node(v.body(), "thermal.copy"), "Secure Suite Diagnostic JSON"));
    ASSERT_TRUE(pasteboard.string().has_value());
    EXPECT_EQ(pasteboard.string(), manager->diagnosticJSON());
    EXPECT_EQ(ui::node(v.body(), "thermal.copy").text, "Copied");
}

// A machine whose firmware names no model (a container, some virtual machines): nothing that needs
// the model is offered, and the qualification says why instead of failing on its first pass.
TEST_F(ThermalSettingsViewTests, AnUnknownModelOffersNoMatrixReceiptOrSession) {
    // Ends the first manager before the suite is changed. Plain assignment would build the new
    // manager while the old one was still alive on the same suite and loop.
    manager.reset();
    suite.systemValues.erase("hw.model");
    suite.enableSuite();
    // Answers with a valid snapshot for whatever time is asked, so the readings cannot be the
    // reason for anything refused below.
    suite.sensors = [](Date at) { return helpertest::validSnapshot(at); };
    manager = suite.makeManager();
    suite.loop.advance(5);  // the diagnostic the manager starts with
    // With a diagnostic in hand, the disabled receipt below must be due to the missing model and
    // not to missing evidence.
    ASSERT_TRUE(manager->diagnosticSnapshot().value());
    auto body = view().body();
    const Node& menu = ui::node(body, "thermal.copy");
    EXPECT_FALSE(ui::findByText(menu, "Model Capability Matrix JSON")->enabled);
    EXPECT_FALSE(ui::findByText(menu, "Hardware Qualification Receipt JSON")->enabled);
    EXPECT_TRUE(ui::findByText(menu, "Secure Suite Diagnostic JSON")->enabled);
    EXPECT_FALSE(manager->canStartQualificationSession());
    EXPECT_FALSE(ui::node(body, "thermal.startQualification").enabled);
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.session.unknownModel"), 
                              "Unknown model: the firmware names no model of this computer, so no qualification receipt "
                              "can name it."));
    // The suite is healthy: the caption does not send the person to the helper and the guardian.
    ASSERT_TRUE(manager->state().value().is<HardwareHelperLifecycleState::Healthy>());
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.session.suiteRequired"), nullptr);

    // Once the model is known, the receipt of the same evidence can be copied.
    suite.systemValues["hw.model"] = "Mac16,1";
    manager->updateDisplayCapability(1, 1, false);
    suite.loop.runUntilIdle();
    body = view().body();
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.session.unknownModel"), nullptr);
    // The manager was not replaced, so its earlier evidence is still held. The item has to be
    // enabled exactly when the manager can produce a receipt.
    EXPECT_EQ(ui::findByText(ui::node(body, "thermal.copy"), "Hardware Qualification Receipt JSON")->enabled,
              manager->qualificationReceiptJSON(suite.clock.now()).has_value());
}

TEST_F(ThermalSettingsViewTests, CampaignChecklistAndDraftFollowTheManager) {
    auto v = view();
    auto body = v.body();
    // With the manager as it was first made, the checklist is there only if the manager has a
    // campaign.
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.checklist") != nullptr, manager->qualificationCampaign().has_value());
    // A real session on a trusted suite, so the draft binds the signed builds.
    manager.reset();
    suite.enableSuite();
    suite.sensors = [](Date at) { return helpertest::validSnapshot(at); };
    manager = suite.makeManager();
    manager->updateDisplayCapability(1, 1, false);
    // Runs what enabling the suite and reporting the displays have queued, so that the session
    // starts from a settled suite.
    suite.loop.runUntilIdle();
    manager->startQualificationSession();
    suite.loop.runUntilIdle();
    // Moves simulated time on so that the session can make its passes; nothing really waits.
    suite.loop.advance(60);
    // The old view was bound to the manager destroyed above, so it has to be replaced before
    // body() is called again.
    v = view();
    auto campaign = manager->qualificationCampaign();
    ASSERT_TRUE(campaign.has_value());
    body = v.body();
    // Rows are found by the check's own name, so each result needs its own row, worded by the
    // outcome that the manager recorded.
    for (const auto& result : campaign->results) {
        const Node& row = ui::node(body, "thermal.checklist." + std::string(toString(result.check)));
        EXPECT_TRUE(ui::showsText(row, localizedTitle(result.outcome)));
    }
    ui::press(*ui::findByText(ui::node(body, "thermal.copy"), "Physical Qualification Campaign Draft JSON"));
    ASSERT_TRUE(pasteboard.string().has_value());
    EXPECT_EQ(pasteboard.string(), manager->qualificationCampaignJSON());
}

TEST_F(ThermalSettingsViewTests, ModelMatrixDisclosureFollowsTheManager) {
    auto v = view();
    // The manager's own matrix is the reference for the rows below, so the test does not repeat
    // which capabilities exist.
    auto matrix = manager->modelCapabilityMatrix(suite.clock.now());
    ASSERT_TRUE(matrix.has_value());
    auto body = v.body();
    const Node& group = ui::node(body, "thermal.matrix");
    // The group starts closed, yet its children are already in the tree, which is why they can be
    // checked without opening it.
    EXPECT_EQ(group.properties.at("isExpanded"), "false");
    EXPECT_TRUE(ui::showsText(group, matrix->modelIdentifier));
    EXPECT_EQ(ui::findByIdentifier(group, "thermal.matrix.modelName"), nullptr) << "the simulated Mac has no name";
    // The build is optional in the matrix, and its row must vanish with it rather than stand
    // empty.
    EXPECT_EQ(ui::findByText(group, "macOS build") != nullptr, matrix->operatingSystemBuild.has_value());
    for (const auto& row : matrix->rows) {
        EXPECT_TRUE(ui::showsText(ui::node(group, "thermal.matrix." + std::string(toString(row.capability))),
                                  localizedProvenance(row)));
    }
    ui::press(*ui::findByText(ui::node(body, "thermal.copy"), "Model Capability Matrix JSON"));
    ASSERT_TRUE(pasteboard.string().has_value());
    // The JSON is asked for at a given time. The simulated clock has not moved since the press, so
    // both calls use the same time and can be compared.
    EXPECT_EQ(pasteboard.string(), manager->modelCapabilityMatrixJSON(suite.clock.now()));
}

// Machines as their firmware names them in DMI, and machines whose firmware names none: the matrix
// shows the model by the name people know beside the identifier it carries, and where the model
// is unknown the section says so in place of the matrix.
TEST_F(ThermalSettingsViewTests, TheMatrixNamesTheModelAsTheFirmwareDoes) {
    // The map goes from file name to contents, as DMI attributes are laid out in a folder; name is
    // what the matrix should show.
    struct Machine {
        std::map<std::string, std::string> dmi;
        std::optional<std::string> name;  // none: unknown
    };
    // Each named row covers one way of forming the name. LENOVO keeps the readable name in
    // product_version, so that is used instead of "21AH00BSGE". "Dell Inc." shortens to "Dell",
    // and its empty version leaves the product name. HP's product name already begins with the
    // vendor, which is not repeated. "ASUSTeK COMPUTER INC." shortens to "ASUSTeK".
    const Machine machines[] = {
        {{{"sys_vendor", "LENOVO"}, {"product_name", "21AH00BSGE"}, {"product_version", "ThinkPad T14 Gen 3"}},
         "LENOVO ThinkPad T14 Gen 3"},
        {{{"sys_vendor", "Dell Inc."}, {"product_name", "XPS 13 9310"}, {"product_version", ""}}, "Dell XPS 13 9310"},
        {{{"sys_vendor", "HP"}, {"product_name", "HP EliteBook 840 G8 Notebook PC"}}, "HP EliteBook 840 G8 Notebook PC"},
        {{{"sys_vendor", "ASUSTeK COMPUTER INC."}, {"product_name", "ROG Zephyrus G14 GA401QM_GA401QM"}},
         "ASUSTeK ROG Zephyrus G14 GA401QM_GA401QM"},
        // A board that leaves the firmware's placeholders, and a container without DMI.
        {{{"sys_vendor", "To Be Filled By O.E.M."}, {"product_name", "To Be Filled By O.E.M."}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name.value_or("unknown"));
        testing::TemporaryDirectory dmi{"zolvat-dmi"};
        // Each file ends with a newline that the expected names lack, so reading has to strip it.
        for (const auto& [file, text] : machine.dmi) std::ofstream(dmi / file) << text << "\n";
        const auto model = platform::DMIMachineModel::read(dmi.path());
        // Stops here on a mismatch, because the named branch below dereferences model.
        ASSERT_EQ(model.has_value(), machine.name.has_value());
        // The identifier travels through the system value and the readable name through the
        // function given to makeManager, so the two can be checked apart. An unknown model must
        // erase the value, or the previous machine's would remain.
        if (model) suite.systemValues["hw.model"] = model->identifier;
        else suite.systemValues.erase("hw.model");
        // The path is captured by value because the manager is a fixture member and outlives this
        // pass of the loop, along with its dmi variable.
        manager = suite.makeManager([folder = dmi.path()]() -> std::optional<std::string> {
            auto read = platform::DMIMachineModel::read(folder);
            return read ? std::optional(read->name) : std::nullopt;
        });
        const Node body = view().body();
        if (machine.name) {
            const Node& group = ui::node(body, "thermal.matrix");
            EXPECT_EQ(ui::visibleTexts(ui::node(group, "thermal.matrix.modelName")),
                      (std::vector<std::string>{"Model", *machine.name}));
            EXPECT_TRUE(ui::showsText(group, model->identifier));
            EXPECT_EQ(ui::findByIdentifier(body, "thermal.matrix.unknownModel"), nullptr);
        } else {
            EXPECT_EQ(ui::findByIdentifier(body, "thermal.matrix"), nullptr);
            EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.matrix.unknownModel"),
                                      "Unknown model: the firmware names no model of this computer, so no capability "
                                      "matrix can name it."));
            // An unknown model is reported in both places that need one: instead of the matrix and
            // in the qualification session.
            EXPECT_NE(ui::findByIdentifier(body, "thermal.session.unknownModel"), nullptr);
        }
    }
}

// The build row shows the release as the kernel names it ("uname -r") on Linux, whose build
// identifier is made from it for the matrix and receipts; the simulated Mac's build is its own name.
TEST_F(ThermalSettingsViewTests, TheBuildRowShowsTheKernelReleaseAsUnamePrintsIt) {
    testing::TemporaryDirectory proc{"zolvat-proc"};
    testing::writeTextFile(proc / "osrelease", "6.12.38+deb13-amd64\n");
    const auto build = platform::operatingSystemBuildFromFile(proc / "osrelease");
    ASSERT_TRUE(build.has_value());
    // The identifier must differ from the raw release; if they were equal, the two cases below
    // could not show which of them the row displays.
    ASSERT_NE(*build, "6.12.38+deb13-amd64");
    suite.systemValues["kern.osversion"] = *build;
    // An empty kernelRelease function stands for a system that has no such release, where the row
    // falls back to the build identifier under the macOS label.
    struct Case {
        std::function<std::optional<std::string>()> kernelRelease;
        const char* label;
        std::string shown;
    } cases[] = {
        {[&] { return platform::kernelStringFromFile(proc / "osrelease"); }, "Kernel release", "6.12.38+deb13-amd64"},
        {{}, "macOS build", *build},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Replaces wording that is shared by the whole process, so it is installed just for the
        // case that has a kernel release.
        if (test.kernelRelease) platform::installLinuxWording();
        manager = suite.makeManager({}, test.kernelRelease);
        const Node body = view().body();
        EXPECT_EQ(ui::visibleTexts(ui::node(body, "thermal.matrix.build")), (std::vector<std::string>{test.label, test.shown}));
        // Drops the Linux wording again, or the second case and later tests would see it. The
        // check above is an EXPECT, so a mismatch there still reaches this line.
        registerLocalizedStrings({});
    }
}

TEST_F(ThermalSettingsViewTests, GuardianCrashProofImportReadsOnlyAPlainSmallFile) {
    testing::TemporaryDirectory folder;
    // Makes a file of the given size and returns its path. The stream is a temporary, closed at
    // the end of its statement, so the contents are on disk before anyone reads them.
    auto write = [&](const std::string& name, std::size_t size) {
        auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    };
    // Exactly at the limit, which must still be accepted; the case one byte larger must be
    // refused.
    auto largest = write("largest.json", ThermalSettingsView::kMaximumCrashProofSize);
    // Points at the file that is accepted under its own name, so a refusal can only be due to the
    // link.
    std::filesystem::create_symlink(largest, folder.path() / "link.json");
    // The expected value is the number of bytes returned. A refused file gives 0, just as an empty
    // one does, so the reader does not tell the two apart.
    struct Case {
        std::filesystem::path file;
        std::size_t expected;
    } cases[] = {
        {largest, ThermalSettingsView::kMaximumCrashProofSize},
        {write("one.json", 1), 1},
        {write("oversized.json", ThermalSettingsView::kMaximumCrashProofSize + 1), 0},
        {write("empty.json", 0), 0},
        {folder.path() / "link.json", 0},
        {folder.path(), 0},
        {folder.path() / "missing.json", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThermalSettingsView::readGuardianCrashProofFile(c.file).size(), c.expected) << c.file;
    }

    suite.markQualified(*manager);
    auto v = view();
    auto body = v.body();
    // Whether a proof can be imported is again the manager's decision, even with a qualified
    // session.
    EXPECT_EQ(ui::node(body, "thermal.guardianCrash.import").enabled, manager->canImportGuardianCrashProof());
    EXPECT_TRUE(ui::showsText(ui::node(body, "thermal.guardianCrash"), manager->guardianCrashProofStatusText()));
    EXPECT_EQ(ui::findByIdentifier(body, "thermal.guardianCrash.importer"), nullptr);

    // A cancelled chooser closes without importing anything.
    v.handleGuardianCrashProofImport(std::string("cancelled"));
    // The handler takes either a message, when the chooser gave no file, or the chosen paths. A
    // message closes the importer and must not count as a rejected proof.
    EXPECT_FALSE(v.importsGuardianCrashProof());
    EXPECT_FALSE(manager->guardianCrashImportRejected().value());

    // A chosen file always reaches the import, which refuses what it cannot verify.
    v.handleGuardianCrashProofImport(std::vector<std::filesystem::path>{folder.path() / "link.json"});
    // The link reads as empty, as in the table above, yet the import is still attempted and marked
    // as rejected, so the person's choice does not vanish without an answer.
    EXPECT_TRUE(manager->guardianCrashImportRejected().value());
    EXPECT_FALSE(manager->guardianCrashProof().value().has_value());
}

}  // namespace
}  // namespace zolvat
