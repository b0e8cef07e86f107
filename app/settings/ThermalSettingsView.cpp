/*
 * Draws the Thermal tab from what the thermal monitor and the hardware helper manager report, and
 * sends the buttons' requests to the manager. body() asks them anew on each draw and stacks the
 * sections for current status, capabilities, protection and the secure suite; the last one picks
 * its rows by the suite's lifecycle state and the evidence at hand. Actions that need a second
 * step set a flag in the shared state_, and the next body() presents the matching dialog or file
 * importer. The same state records that evidence was copied, until a new diagnostic or
 * qualification clears it.
 */
#include "app/settings/ThermalSettingsView.hpp"

#include "app/AppState.hpp"
#include "app/hardware/HardwareCapabilityPresentation.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/settings/SettingSaveFailure.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/qualification/HardwareGuardianCrashProof.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/qualification/HardwareServiceRestartProof.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "base/Files.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/LoginItemService.hpp"
#include "platform/Pasteboard.hpp"
#include "ui/DateText.hpp"
#include "ui/NumberText.hpp"

namespace zolvat {

using ui::Node;

namespace {

// Callers pass "orange" for text that needs the person's attention; without a style the caption
// stays secondary.
Node thermalCaption(const std::string& text, const std::string& style = "secondary") {
    return ui::Text(text).font("caption").foreground(style);
}

// The title is set both as visible text and as the row's label. An empty style leaves the value's
// colour unset, which is how rows without a verdict differ from those passed "primary" or
// "orange".
Node labeled(const std::string& title, const std::string& value, const std::string& style = {}) {
    Node valueText = ui::Text(value);
    if (!style.empty()) valueText.foreground(style);
    Node row = ui::HStack({ui::Text(title), ui::Spacer(), std::move(valueText)});
    row.set("style", "labeledContent").label(title);
    return row;
}

Node thermalSection(const std::string& header, std::vector<Node> rows) {
    return ui::Container(ui::NodeKind::section, header, std::move(rows));
}

Node headline(const std::string& title, const std::string& symbol) { return ui::Label(title, symbol).font("headline"); }

// Collapsed until the person opens it.
Node thermalDisclosure(const std::string& title, const std::string& symbol, std::vector<Node> children) {
    Node group = ui::Container(ui::NodeKind::disclosure, title, std::move(children));
    group.symbol = symbol;
    group.set("isExpanded", "false");
    return group;
}

// A missing session counts as not collecting, so the caller needs no check of its own. The
// progress bar depends on this test, while the Cancel button asks the manager instead.
bool collecting(const std::optional<HardwareQualificationSession>& session) {
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

}  // namespace

// The three services are kept as addresses, so they must outlive the view and its copies, such as
// those held by the copy menu. The guardian health watch is taken once here, not per draw, and
// held as a member for as long as the view exists.
ThermalSettingsView::ThermalSettingsView(AppState& appState, ThermalMonitoring& thermalMonitor,
                                         HardwareHelperManaging& hardwareHelper, Actions actions)
    : appState_(&appState),
      thermalMonitor_(&thermalMonitor),
      hardwareHelper_(&hardwareHelper),
      actions_(std::move(actions)),
      guardianHealthWatch_(hardwareHelper.watchGuardianHealth()) {}

// The monitor is asked at each draw; the view keeps no thermal state of its own.
Node ThermalSettingsView::currentStatusSection() const {
    return thermalSection(localizedString("Current Status"),
                   {labeled(localizedString("Thermal State"), ThermalMonitor::stateTitle(thermalMonitor_->currentState()))
                        .id("thermal.state")});
}

// Builds two layers: a row for each assessed capability, then, when the helper can make a matrix
// for the present date, a collapsed group with the model, the build and the admission of each
// matrix row. The caption between them is added even if no capability has been assessed, so the
// section is not empty.
Node ThermalSettingsView::capabilityMatrixSection() const {
    std::vector<Node> rows;
    const auto& assessments = hardwareHelper_->capabilities().assessments;
    // Walking the fixed list rather than the map gives the rows the list's order, whatever the
    // order of the map. A capability without an assessment gets no row.
    for (HardwareCapability capability : allHardwareCapabilities) {
        auto found = assessments.find(capability);
        if (found == assessments.end()) continue;
        Node row = ui::VStack({labeled(localizedTitle(capability), localizedTitle(capability, found->second.availability)),
                               thermalCaption(localizedEvidence(capability, found->second))},
                              4);
        // The id is built from the capability's raw text, not its translated title, so it does not
        // change with the language.
        row.id("thermal.capability." + std::string(toString(capability))).set("alignment", "leading")
            .set("accessibilityElement", "combine");
        rows.push_back(std::move(row));
    }
    rows.push_back(thermalCaption(localizedString("Availability is determined per capability. Installing the helper never unlocks a "
                                           "control automatically.")));
    // An empty std::function would throw when called, so a view without a clock uses Date(0).
    const Date now = actions_.now ? actions_.now() : Date(0);
    if (auto matrix = hardwareHelper_->modelCapabilityMatrix(now)) {
        std::vector<Node> inside;
        // Where the platform names the model for people, the name comes first; the identifier is
        // what the matrix and the receipts carry.
        if (auto name = hardwareHelper_->machineModelName()) {
            inside.push_back(labeled(localizedString("Model"), *name).id("thermal.matrix.modelName"));
        }
        inside.push_back(labeled(localizedString("Model identifier"), matrix->modelIdentifier));
        // The build as people read it where it is made from another name (Linux's kernel release).
        if (matrix->operatingSystemBuild) {
            // The value prefers the release name given by the helper; without one the matrix's own
            // build is shown under the same label.
            inside.push_back(labeled(localizedString("macOS build"),
                                     hardwareHelper_->operatingSystemRelease().value_or(*matrix->operatingSystemBuild))
                                 .id("thermal.matrix.build"));
        }
        for (const HardwareModelCapabilityEvidence& row : matrix->rows) {
            Node stack = ui::VStack({labeled(localizedTitle(row.capability), localizedTitle(row.admission)),
                                     thermalCaption(localizedProvenance(row))},
                                    3);
            inside.push_back(std::move(stack.set("alignment", "leading").set("accessibilityElement", "combine")
                                           .id("thermal.matrix." + std::string(toString(row.capability)))));
        }
        inside.push_back(thermalCaption(localizedString("A research candidate guides a read-only test. It is never proof of support and "
                                                 "can never authorize fan control.")));
        inside.push_back(thermalCaption(localizedString("A reviewed laboratory campaign records repeated read-only observations for this "
                                                 "exact Mac and macOS build. It does not prove that the installed signed helper is "
                                                 "live, and never grants control authority.")));
        // The divider is added inside the branch, so it appears just when something follows it;
        // the branch for an unknown model does the same.
        rows.push_back(ui::Divider());
        rows.push_back(thermalDisclosure(localizedString("Model admission & provenance"), "checkmark.shield", std::move(inside))
                           .id("thermal.matrix"));
    } else if (!hardwareHelper_->machineModelIdentifier()) {
        // Reached when there is neither a matrix nor a model identifier. With an identifier known
        // but no matrix, the section ends after the caption above, since the unknown-model text
        // would then be untrue.
        rows.push_back(ui::Divider());
        rows.push_back(thermalCaption(localizedString("Unknown model: the firmware names no model of this computer, so no "
                                                      "capability matrix can name it."),
                                      "orange")
                           .id("thermal.matrix.unknownModel"));
    }
    return thermalSection(localizedString("Hardware capability matrix"), std::move(rows));
}

// The toggle takes its position from the defaults at each draw, and its action writes there
// without keeping a value in the view. After a failed save the next draw therefore shows what the
// defaults report, with the failure caption at the end of the section.
Node ThermalSettingsView::protectionSection() const {
    AppState* appState = appState_;
    // The action captures the AppState pointer and not the view, so it does not depend on how long
    // the view lives.
    Node toggle = ui::Toggle(localizedString("Enable thermal protection"),
                             AppState::thermalProtectionEnabled(appState_->defaults()),
                             [appState](bool on) { appState->defaults().set("thermalProtectionEnabled", JSONValue(on)); });
    std::vector<Node> rows{std::move(toggle.id("thermal.protection")),
                           thermalCaption(localizedString("When enabled, Zolvat will automatically release sleep "
                                                          "prevention if your Mac reaches critical thermal levels."))};
    // A failure recorded for another setting adds nothing here; it is left to that setting's own
    // controls.
    if (auto caption = settingSaveFailureCaption(appState_->defaults(), {"thermalProtectionEnabled"})) {
        rows.push_back(std::move(*caption));
    }
    return thermalSection(localizedString("Protection"), std::move(rows));
}

// Gives the controls that fit the suite's state. Three states return early with a single label or
// button: no privileged executable in the build, not installed, and approval required. Failed gets
// Check Again, with Repair before it if a restart is possible; what remains gets Restart and
// Remove. The busy flag disables that last row; the early buttons do not look at it.
Node ThermalSettingsView::installationControls() const {
    using S = HardwareHelperLifecycleState;
    HardwareHelperManaging* manager = hardwareHelper_;
    const S state = manager->state().value();
    bool busy = manager->isBusy().value();
    if (state.is<S::UnavailableInBuild>()) {
        return ui::Label(localizedString("This development build contains no privileged executable."), "lock.shield")
            .font("caption")
            .foreground("secondary")
            .id("thermal.install.unavailable");
    }
    if (state.is<S::NotInstalled>()) {
        // The gate is read at draw time. When it says no, secureSuiteSection() adds the preflight
        // panel below the disabled button.
        return ui::Button(localizedString("Install Secure Suite"), [manager] { manager->installSuite(); })
            .id("thermal.install")
            .disabled(!manager->canInstallSuite());
    }
    if (state.is<S::ApprovalRequired>()) {
        // The login item service is optional. Without it the button opens no settings page but
        // still starts the approval watch. The pointer is copied out so that the action does not
        // hold the view.
        platform::LoginItemService* loginItems = actions_.loginItems;
        return ui::Button(localizedString("Open macOS Approval Settings"), [manager, loginItems] {
                   if (loginItems) loginItems->openSystemSettingsLoginItems();
                   manager->startApprovalWatch();
               })
            .id("thermal.approve");
    }
    Node row = ui::HStack({});
    if (state.is<S::Failed>()) {
        // Repair here and Restart below run the same restartSuite(); they differ in their label
        // and in when they are offered.
        if (manager->canRestartSuite()) {
            row.add(ui::Button(localizedString("Repair Secure Suite"), [manager] { manager->restartSuite(); }).id("thermal.repair"));
        }
        row.add(ui::Button(localizedString("Check Again"), [manager] { manager->refreshSuiteStatus(); }).id("thermal.checkAgain"));
    } else {
        // From here to the end of the branch, state names the view's shared state and hides the
        // lifecycle value above. The shared pointer is captured by value, so the flag still exists
        // when the action runs later.
        auto state = state_;
        row.add(ui::Button(localizedString("Restart Suite"), [manager] { manager->restartSuite(); }).id("thermal.restart"));
        // Removes nothing yet: the flag makes the next body() present the confirmation, whose
        // destructive button calls removeSuite().
        row.add(ui::Button(localizedString("Remove Suite"), [state] { state->confirmsHelperRemoval = true; })
                    .set("role", "destructive")
                    .id("thermal.remove"));
    }
    return row.id("thermal.install.controls").disabled(busy);
}

// Accompanies an Install button that cannot be pressed, with the last evaluation's detail or,
// before one exists, a general account of what is being checked.
Node ThermalSettingsView::preflightPanel() const {
    const auto& evaluation = hardwareHelper_->diagnosticEvaluation().value();
    // A verdict needs an evaluation and no diagnosis under way. During a second run the title goes
    // back to "Verifying installation preflight…" while the caption keeps the detail of the
    // earlier evaluation.
    bool verdict = evaluation && !hardwareHelper_->isDiagnosing().value();
    Node panel = ui::VStack(
        {ui::Label(localizedString(verdict ? "Installation locked by security preflight" : "Verifying installation preflight…"),
                   "lock.shield")
             .font("callout.semibold"),
         thermalCaption(evaluation ? localizedDetail(*evaluation)
                            : localizedString("Zolvat is checking the app, helper, guardian, sandbox, App Group, manifests, and "
                                              "registration state before enabling installation."))},
        4);
    return panel.id("thermal.preflight").set("alignment", "leading").set("accessibilityElement", "combine");
}

// Shown while the suite is healthy. It has two parts: the sampled sensors with their freshness and
// a manual test, and the guardian's fan discovery with its own read test. Each test button has its
// own gate, so one can be pressed while the other is disabled.
Node ThermalSettingsView::sensorBlock() const {
    HardwareHelperManaging* manager = hardwareHelper_;
    // One date is taken for the whole block, so the freshness line and the probe rows are judged
    // at the same moment.
    const Date now = actions_.now ? actions_.now() : Date(0);
    Node evidence = ui::VStack({}, 8);
    HardwareEvidenceFreshness freshness =
        HardwareEvidenceFreshnessPolicy::freshness(manager->lastSampleAt().value(), now, Seconds(manager->samplingInterval()));
    evidence.add(labeled(localizedString("Sensor evidence"), localizedTitle(freshness), isStale(freshness) ? "orange" : "primary")
                     .id("thermal.sensorEvidence"));
    for (const auto& probe : manager->sensorProbePresentations(now)) {
        // Evidence that is not current needs attention whatever the state, so even a qualified
        // probe turns orange then. With current evidence, qualified and unsupportedHardware stay
        // primary, since a missing sensor on such hardware is no failure, and the other states
        // turn orange.
        bool attention = probe.evidenceStatus != HardwareSensorProbeEvidenceStatus::current ||
                         (probe.state != HardwareSensorProbeState::qualified &&
                          probe.state != HardwareSensorProbeState::unsupportedHardware);
        evidence.add(labeled(localizedProbeTitle(probe.backend, probe.source), localizedStatus(probe),
                             attention ? "orange" : "primary"));
    }
    // These rows depend on the date as well as on reported values, so the stack carries a periodic
    // schedule; otherwise their age would show just when something else caused a redraw.
    evidence.set("alignment", "leading").set("timelineSchedule", "periodic(5)");
    Node block = ui::VStack({std::move(evidence)}, 8);
    // Before a first sample there is no such row; the freshness line above is still shown.
    if (auto at = manager->lastSampleAt().value()) {
        block.add(labeled(localizedString("Last qualified sample"), ui::dateText(*at, ui::DateTextStyle::dateTime)).id("thermal.lastSample"));
    }
    // One reading of the flag sets both the title and the disabled state, so the button cannot say
    // it is testing while it accepts another press.
    bool testing = manager->isQualifyingSensors().value();
    Node test = ui::Button(localizedString(testing ? "Testing sensors…" : "Test Sensors Now"), [manager] { manager->qualifySensors(); });
    test.symbol = "waveform.path.ecg.rectangle";
    block.add(std::move(test.id("thermal.testSensors").disabled(testing)));
    block.add(ui::Divider());

    const auto& shape = manager->guardianRecoveryShapeTestState().value();
    Node group = ui::VStack({headline(localizedString("Signed-root fan discovery"), "fan"),
                             labeled(localizedString("Recovery shape evidence"), shape.label(),
                                     shape.is<GuardianRecoveryShapeTestState::Unavailable>() ? "orange" : "primary")},
                            8);
    // Just the Verified alternative is read for a report, so the fan count, key family and
    // force-test rows exist only with it. In other states the evidence line above stands alone.
    if (const auto* verified = std::get_if<GuardianRecoveryShapeTestState::Verified>(&shape.value)) {
        const auto& report = verified->evidence.report;
        group.add(labeled(localizedString("Recovery fan count"), std::to_string(report.fanCount)));
        // Any variant but lowercaseM takes the second spelling. The spellings are key names and so
        // are not translated.
        group.add(labeled(localizedString("Mode-key family"),
                          report.modeKeyVariant == FanModeKeyVariant::lowercaseM ? "F<n>md" : "F<n>Md"));
        group.add(labeled(localizedString("Force-test key"),
                          report.forceTestBehavior == FanForceTestBehavior::absent ? localizedString("Absent") : "Ftst"));
    }
    group.add(ui::Button(localizedString("Run Signed-Root Read Test"), [manager] { manager->runGuardianRecoveryShapeTest(); })
                  .id("thermal.shapeTest")
                  .disabled(!manager->canRunGuardianRecoveryShapeTest()));
    group.add(thermalCaption(localizedString("The guardian performs two bounded metadata/read passes. No raw value or SMC key crosses "
                                      "XPC, no write selector is used, and success never unlocks fan control.")));
    block.add(std::move(group.set("alignment", "leading")));
    return block.id("thermal.sensors").set("alignment", "leading");
}

// Follows the repeated qualification from its start to its proofs. Without a session it says what
// is needed to begin; with one it shows status, explanation and, while collecting, progress. One
// button then starts or cancels. A qualified session opens the restart, guardian crash and
// sleep/wake campaigns.
Node ThermalSettingsView::qualificationBlock() const {
    HardwareHelperManaging* manager = hardwareHelper_;
    const auto& session = manager->qualificationSession().value();
    Node block = ui::VStack({headline(localizedString("Repeated hardware qualification"), "checkmark.seal")}, 8);
    if (!session) {
        block.add(labeled(localizedString("Session evidence"), localizedString("Not started")));
        // Decides two captions: its own, and whether the one about the required suite may be left
        // out.
        const bool modelUnknown = !manager->machineModelIdentifier();
        if (modelUnknown) {
            block.add(thermalCaption(localizedString("Unknown model: the firmware names no model of this computer, so no "
                                                     "qualification receipt can name it."),
                                     "orange")
                          .id("thermal.session.unknownModel"));
        }
        // A healthy suite on a machine of unknown model is not what holds the session back: the
        // caption above says what does.
        if (manager->canStartQualificationSession()) {
            block.add(thermalCaption(localizedString("Five read-only passes run at least 15 seconds apart. Any sleep, service "
                                                     "failure, or evidence drift rejects the session.")));
        } else if (!modelUnknown || !manager->state().value().is<HardwareHelperLifecycleState::Healthy>()) {
            // With an unknown model and a suite that is not healthy, both captions are shown, as
            // both stand in the way of a session.
            block.add(thermalCaption(localizedString("A verified signed helper and guardian are required before repeated sensor "
                                                     "qualification can start."))
                          .id("thermal.session.suiteRequired"));
        }
    } else {
        // Collecting and qualified are the two statuses shown without alarm; any other turns both
        // the status and its explanation orange.
        bool good = session->status == HardwareQualificationSessionStatus::collecting ||
                    session->status == HardwareQualificationSessionStatus::qualified;
        block.add(labeled(localizedString("Session evidence"), localizedStatusTitle(*session), good ? "primary" : "orange")
                      .id("thermal.session"));
        if (collecting(session)) {
            // Two completed passes of five give 0.4. The divisor is raised to at least 1, so a
            // session that requires 0 passes does not lead to a division by zero.
            Node progress = ui::Progress(localizedString("Hardware qualification progress"),
                                         static_cast<double>(session->completedPassCount()) /
                                             static_cast<double>(std::max<std::int64_t>(session->requiredPassCount, 1)));
            progress.label(localizedString("Hardware qualification progress")).set("accessibilityValue", localizedStatusTitle(*session));
            block.add(std::move(progress));
        }
        block.add(thermalCaption(localizedExplanation(*session), good ? "secondary" : "orange").id("thermal.session.explanation"));
    }
    // The manager decides between Cancel and Start, so exactly one of the two buttons is drawn,
    // also when there is no session yet.
    if (manager->isQualificationSessionCollecting()) {
        block.add(ui::Button(localizedString("Cancel Qualification"),
                             [manager] {
                                 // Cancelling hands the manager a function that turns the session
                                 // into one interrupted by the user at the given time. The session
                                 // thus ends with a recorded cause instead of being erased here.
                                 manager->finishQualificationSession([](const HardwareQualificationSession& s, Date at) {
                                     return HardwareQualificationSessionPolicy::interrupt(
                                         s, HardwareQualificationSessionInterruption::userCancelled, at);
                                 });
                             })
                      .set("role", "cancel")
                      .id("thermal.cancelQualification"));
    } else {
        auto copied = state_;
        block.add(ui::Button(localizedString("Start Repeated Qualification"),
                             [manager, copied] {
                                 // Cleared before the new session starts, since evidence copied
                                 // earlier does not include it; the copy menu then reads "Copy
                                 // Evidence" again.
                                 copied->diagnosticCopied = false;
                                 manager->startQualificationSession();
                             })
                      .id("thermal.startQualification")
                      .disabled(!manager->canStartQualificationSession()));
    }
    // The campaigns below build on a qualified session, so none of their rows or buttons is drawn
    // without one.
    if (session && session->status == HardwareQualificationSessionStatus::qualified) {
        block.add(ui::Divider());
        block.add(labeled(localizedString("Helper restart campaign"), label(manager->helperRestartCampaignState().value())));
        block.add(ui::Button(localizedString("Run Helper Restart Test"), [manager] { manager->startHelperRestartCampaign(); })
                      .id("thermal.restartTest")
                      .disabled(!manager->canStartHelperRestartCampaign()));
        block.add(thermalCaption(localizedString("This test restarts only Zolvat’s signed helper. It passes only if the helper launch "
                                          "identity changes while the independent guardian identity remains unchanged.")));
        block.add(labeled(localizedString("Guardian crash campaign"), manager->guardianCrashProofStatusText(),
                          manager->guardianCrashImportRejected().value() ? "orange" : "primary")
                      .id("thermal.guardianCrash"));
        auto importing = state_;
        // The button merely sets the flag. body() presents the importer from it, and the chosen
        // file comes back through handleGuardianCrashProofImport().
        block.add(ui::Button(localizedString("Import Signed Guardian Crash Proof…"),
                             [importing] { importing->importsGuardianCrashProof = true; })
                      .id("thermal.guardianCrash.import")
                      .disabled(!manager->canImportGuardianCrashProof()));
        block.add(thermalCaption(localizedString("A guardian crash pass requires a campaign-bound P-256 attestation from an exact "
                                          "approved external SIGKILL harness. Zolvat’s production protocol contains no crash "
                                          "command, and an orderly relaunch cannot pass this row.")));
        using Phase = HardwareSleepWakeCampaignState::Phase;
        const auto& sleepWake = manager->sleepWakeCampaignState().value();
        block.add(labeled(localizedString("Sleep/wake campaign"), sleepWake.label()));
        // While armed, sleeping or verifying, a campaign is under way and can just be cancelled,
        // which resets it. In other phases Arm is offered, and canStartSleepWakeCampaign() still
        // decides whether it can be pressed.
        if (sleepWake.phase == Phase::armed || sleepWake.phase == Phase::sleeping || sleepWake.phase == Phase::verifying) {
            block.add(ui::Button(localizedString("Cancel Sleep/Wake Test"), [manager] { manager->resetSleepWakeCampaign(); })
                          .set("role", "cancel")
                          .id("thermal.cancelSleepWake"));
        } else {
            block.add(ui::Button(localizedString("Arm Sleep/Wake Test"), [manager] { manager->armSleepWakeCampaign(); })
                          .id("thermal.armSleepWake")
                          .disabled(!manager->canStartSleepWakeCampaign()));
        }
        block.add(thermalCaption(localizedString("Zolvat never forces sleep. After arming, choose Sleep within 30 seconds. A pass "
                                          "requires real macOS sleep and wake events plus fresh signed handshakes from both "
                                          "services within 30 seconds of wake.")));
    }
    // Stands outside the qualified branch: the checklist is drawn whenever the manager returns a
    // campaign, whatever the session's status.
    if (auto campaign = manager->qualificationCampaign()) {
        std::vector<Node> checks;
        for (const HardwareQualificationCampaignResult& result : campaign->results) {
            // Orange is kept for failed checks; each other outcome is told by its text alone.
            checks.push_back(labeled(localizedTitle(result.check), localizedTitle(result.outcome),
                                     result.outcome == HardwareQualificationCampaignOutcome::failed ? "orange" : "primary")
                                 .id("thermal.checklist." + std::string(toString(result.check))));
        }
        checks.push_back(thermalCaption(localizedString("A passed or failed row is accepted only with a SHA-256 evidence binding. Restart "
                                                 "proofs require exactly one authenticated service launch identity to change.")));
        block.add(thermalDisclosure(localizedString("Physical campaign checklist"), "checklist.checked", std::move(checks))
                      .id("thermal.checklist"));
    }
    return block.id("thermal.qualification").set("alignment", "leading").set("accessibilityElement", "contain");
}

// Requires fan hardware to be present: the optional is dereferenced without a test, and
// secureSuiteSection() calls this after checking it.
Node ThermalSettingsView::fanEnvelope() const {
    Node block = ui::VStack({headline(localizedString("Qualified fan envelope"), "fan.fill")}, 8);
    for (const auto& fan : hardwareHelper_->fanHardware().value()->fans) {
        auto rpm = [](double value) { return ui::decimalText(value, 0, 0); };
        // The index counts from zero and the label from one: index 0 reads "Fan 1" but has the id
        // "thermal.fan.0". The value gives the current speed, then the range from minimum to
        // maximum.
        block.add(labeled(localizedFormat("Fan %@", {std::to_string(fan.index + 1)}),
                          rpm(fan.currentRPM) + localizedString(" RPM · ") + rpm(fan.minimumRPM) + "–" + rpm(fan.maximumRPM) +
                              localizedString(" RPM"))
                      .id("thermal.fan." + std::to_string(fan.index)));
    }
    const bool hwmon = hwmonStandsInForSMC(hardwareHelper_->sensorProbes().value());
    block.add(thermalCaption(localizedString(hwmon ? "The range is hwmon-reported, not a physical firmware limit. It is read-only "
                                                     "evidence and does not unlock fan control."
                                                   : "The range is SMC-reported and recommended, not a physical firmware limit. "
                                                     "It is read-only evidence and does not unlock fan control.")));
    if (auto source = standInSource(hardwareHelper_->sensorProbes().value(), HardwareSensorBackend::appleSMC)) {
        block.add(thermalCaption(localizedFormat("Read from %@", {*source})).id("thermal.fans.source"));
    }
    return block.id("thermal.fans").set("alignment", "leading").set("accessibilityElement", "contain");
}

// Turns each aggregate into an average and a maximum, with the share of its channels that
// qualified below: 6 qualified of 8 expected reads "6 of 8 allowlisted sensor zones qualified".
// This keeps a figure based on few sensors recognisable as such.
Node ThermalSettingsView::thermalZones() const {
    Node block = ui::VStack({headline(localizedString("Observed thermal zones"), "thermometer.variable")}, 8);
    for (const auto& aggregate : hardwareHelper_->temperatureAggregates().value()) {
        // Any family but cpu is titled as GPU, so a further family would need its own title here.
        bool cpu = aggregate.family == TemperatureSensorFamily::cpu;
        Node zone = ui::VStack(
            {labeled(localizedString(cpu ? "CPU sensor zones" : "GPU sensor zones"),
                     localizedFormat("Avg %@ °C · Max %@ °C", {ui::decimalText(aggregate.observedSensorAverageCelsius, 1, 1),
                                                             ui::decimalText(aggregate.observedSensorMaximumCelsius, 1, 1)})),
             thermalCaption(localizedFormat("%@ of %@ allowlisted sensor zones qualified",
                                     {std::to_string(aggregate.qualifiedChannelCount),
                                      std::to_string(aggregate.expectedChannelCount)}))},
            3);
        block.add(std::move(zone.set("alignment", "leading").id("thermal.zone." + std::string(toString(aggregate.family)))));
    }
    // As with the fans, the wording follows the source, so readings taken through hwmon are not
    // presented as SMC zones.
    const bool hwmon = hwmonStandsInForSMC(hardwareHelper_->sensorProbes().value());
    block.add(thermalCaption(localizedString(hwmon ? "These are the average and maximum of observed hwmon sensors, not per-core "
                                                     "temperatures or externally calibrated measurements."
                                                   : "These are the average and maximum of observed SMC sensor zones, not "
                                                     "per-core temperatures or externally calibrated measurements.")));
    if (auto source = standInSource(hardwareHelper_->sensorProbes().value(), HardwareSensorBackend::appleSMC)) {
        block.add(thermalCaption(localizedFormat("Read from %@", {*source})).id("thermal.zones.source"));
    }
    return block.id("thermal.zones").set("alignment", "leading").set("accessibilityElement", "contain");
}

// Common end of the copy menu's items. Without a document or a pasteboard it returns before
// clearing, so what was on the pasteboard stays and the menu does not claim a copy. Otherwise the
// old contents are cleared, the text is written and the flag is set, in that order. The method can
// be const because the flag sits behind the shared state_.
void ThermalSettingsView::copy(const std::optional<std::string>& document) const {
    if (!document || !actions_.pasteboard) return;
    actions_.pasteboard->clearContents();
    actions_.pasteboard->setString(*document);
    state_->diagnosticCopied = true;
}

// Takes the importer's answer for each outcome. The flag is cleared first, so the importer closes
// even if the choice failed or was empty; neither of those reaches the manager. Of several files
// the first is used.
void ThermalSettingsView::handleGuardianCrashProofImport(const ImportResult& result) const {
    state_->importsGuardianCrashProof = false;
    const auto* chosen = std::get_if<std::vector<std::filesystem::path>>(&result);
    if (!chosen || chosen->empty()) return;
    // An unreadable or unfit file still reaches the import, which refuses empty data.
    hardwareHelper_->importGuardianCrashProof(readGuardianCrashProofFile(chosen->front()));
}

// Gives the file's bytes, or empty bytes when the file cannot be read or does not fit, so the
// caller has one failure value to handle. An empty file cannot be confused with a proof, as sizes
// below 1 are refused. kMaximumCrashProofSize is handed to the read as its limit.
Bytes ThermalSettingsView::readGuardianCrashProofFile(const std::filesystem::path& file) {
    try {
        std::uint64_t checkedSize = 0;
        // The size is judged on the opened file, so the file checked is the file read.
        Bytes contents = Files::readFile(file, kMaximumCrashProofSize, [&](const Files::FileStatus& status) {
            // Throwing from this callback is how the read is abandoned; the handler below turns
            // the exception into empty bytes. Directories and empty files end here.
            if (status.type != Files::FileType::regular || status.size < 1) throw std::runtime_error("not a crash proof file");
            checkedSize = status.size;
        });
        // A file that changed size while being read is not the file that was checked.
        if (contents.size() != checkedSize) return {};
        return contents;
    } catch (const std::exception&) {
        // Covers errors of the read itself as well as the refusal thrown above.
        return {};
    }
}

// Lists the evidence documents that can be copied. Each item is enabled by what exists at draw
// time, but its document is asked for when it is pressed; if the manager has none by then, copy()
// changes nothing.
Node ThermalSettingsView::copyMenu() const {
    HardwareHelperManaging* manager = hardwareHelper_;
    // The items capture a copy of the view and not this, so they do not rely on its lifetime. The
    // copy shares state_, so the copied flag it sets is the one the next draw reads.
    auto view = *this;
    auto nowFn = actions_.now;
    bool snapshot = manager->diagnosticSnapshot().value().has_value();
    const auto& session = manager->qualificationSession().value();
    std::vector<Node> items;
    // Runs at draw time for the tests that enable items and again at the press, so a document is
    // asked for with the date of the press and not that of the draw.
    auto dated = [nowFn] { return nowFn ? nowFn() : Date(0); };
    // An item is offered only when it has a document to copy: a machine of unknown model has no
    // matrix, and evidence that makes no valid receipt has no receipt.
    items.push_back(ui::Button(localizedString("Model Capability Matrix JSON"),
                               [view, manager, dated] { view.copy(manager->modelCapabilityMatrixJSON(dated())); })
                        .disabled(!manager->modelCapabilityMatrix(dated())));
    items.push_back(ui::Button(localizedString("Secure Suite Diagnostic JSON"), [view, manager] { view.copy(manager->diagnosticJSON()); })
                        .disabled(!snapshot));
    // Needs both a diagnostic snapshot and evidence that makes a receipt; if either is missing the
    // item is disabled.
    items.push_back(ui::Button(localizedString("Hardware Qualification Receipt JSON"),
                               [view, manager, dated] { view.copy(manager->qualificationReceiptJSON(dated())); })
                        .disabled(!snapshot || !manager->hasQualificationReceipt(dated())));
    bool qualified = session && session->status == HardwareQualificationSessionStatus::qualified;
    items.push_back(ui::Button(localizedString("Repeated Qualification Session JSON"),
                               [view, manager] { view.copy(manager->qualificationSessionJSON()); })
                        .disabled(!qualified));
    // An attempt needs a session of whatever status, whereas the session and campaign items need a
    // qualified one. An interrupted session can thus be copied as an attempt but not as a
    // qualification.
    items.push_back(ui::Button(localizedString("Qualification Attempt JSON"),
                               [view, manager, dated] { view.copy(manager->qualificationAttemptJSON(dated())); })
                        .disabled(!session));
    items.push_back(ui::Button(localizedString("Helper Restart Proof JSON"), [view, manager] { view.copy(manager->helperRestartProofJSON()); })
                        .disabled(!manager->helperRestartProof().value()));
    items.push_back(ui::Button(localizedString("Guardian Crash Proof JSON"), [view, manager] { view.copy(manager->guardianCrashProofJSON()); })
                        .disabled(!manager->guardianCrashProof().value()));
    items.push_back(ui::Button(localizedString("Sleep/Wake Proof JSON"), [view, manager] { view.copy(manager->sleepWakeProofJSON()); })
                        .disabled(!manager->sleepWakeProof().value()));
    items.push_back(ui::Button(localizedString("Physical Qualification Campaign Draft JSON"),
                               [view, manager] { view.copy(manager->qualificationCampaignJSON()); })
                        .disabled(!qualified));
    Node menu = ui::Container(ui::NodeKind::menu, localizedString(state_->diagnosticCopied ? "Copied" : "Copy Evidence"),
                              std::move(items));
    return menu.id("thermal.copy");
}

// Builds the suite's section from top to bottom: status and problems, the controls for the present
// state, the qualification, then probes, fans, zones and diagnostic as far as their data exists,
// and last the diagnostic and copy buttons with the closing notes. The blocks for fans and zones
// rely on the checks made here.
Node ThermalSettingsView::secureSuiteSection() const {
    using S = HardwareHelperLifecycleState;
    HardwareHelperManaging* manager = hardwareHelper_;
    const S state = manager->state().value();
    const Date now = actions_.now ? actions_.now() : Date(0);
    std::vector<Node> rows;
    rows.push_back(labeled(localizedString("Status"), state.label()).id("thermal.suite.status"));
    rows.push_back(labeled(localizedString("Live service continuity"),
                           localizedString(manager->hasVerifiedServiceHandshakes() ? "Bound to this launch" : "Not verified"))
                       .id("thermal.suite.continuity"));
    // crashRecoveryReady is the one status shown as good. The status is judged for the present
    // date, so the row carries a periodic schedule like the sensor evidence.
    FanGuardianConnectionStatus guardian = manager->guardianStatus(now);
    rows.push_back(labeled(localizedString("Fan recovery guardian"), label(guardian),
                           guardian == FanGuardianConnectionStatus::crashRecoveryReady ? "primary" : "orange")
                       .id("thermal.suite.guardian")
                       .set("timelineSchedule", "periodic(5)"));
    rows.push_back(thermalCaption(localizedString("Fan control remains unavailable until the independent guardian proves a signed "
                                           "recovery backend.")));
    // The message comes ready-made from the state, so it is marked verbatim and not looked up as a
    // localization key.
    if (const auto* failed = state.as<S::Failed>()) {
        rows.push_back(ui::Label(failed->message, "exclamationmark.triangle.fill").foreground("orange").set("verbatim", "true")
                           .id("thermal.suite.failure"));
    }
    // A change that could not be made is reported apart from the lifecycle state, so it may stand
    // beside a healthy status. The cause selects the symbol: a lock when it was not authorised,
    // the warning triangle otherwise.
    if (const auto& unmade = manager->unmadeChange().value()) {
        const bool refused = unmade->cause == HardwareSuiteUnmadeChange::Cause::notAuthorised;
        rows.push_back(ui::Label(unmade->explanation, refused ? "lock.fill" : "exclamationmark.triangle.fill")
                           .foreground("orange")
                           .set("verbatim", "true")
                           .id("thermal.suite.unmadeChange"));
    }
    // The presence of an error is enough for this fixed text; the error itself is not shown.
    if (manager->lastSensorError().value()) {
        rows.push_back(ui::Label(localizedString("Privileged sensor evidence is unavailable; previous capability claims were "
                                                 "revoked."),
                                 "waveform.path.ecg.rectangle")
                           .font("caption")
                           .foreground("orange")
                           .id("thermal.suite.sensorError"));
    }
    rows.push_back(installationControls());
    // The panel follows an Install button that is disabled, and the sensor block on the next line
    // a healthy suite. Since the suite has one state at a time, at most one of the two is added.
    if (state.is<S::NotInstalled>() && !manager->canInstallSuite()) rows.push_back(preflightPanel());
    if (state.is<S::Healthy>()) rows.push_back(sensorBlock());
    rows.push_back(ui::Divider());
    rows.push_back(qualificationBlock());
    const auto& probes = manager->sensorProbes().value();
    if (!probes.empty()) {
        rows.push_back(ui::Divider());
        for (const auto& probe : probes) {
            // The colour follows the probe's state alone. sensorBlock() also weighs how current
            // the evidence is, so the same probe can be primary here and orange there.
            bool good = probe.state == HardwareSensorProbeState::qualified || probe.state == HardwareSensorProbeState::unsupportedHardware;
            rows.push_back(labeled(localizedProbeTitle(probe.backend, probe.source), localizedTitle(probe.state),
                                   good ? "primary" : "orange")
                               .id("thermal.probe." + std::string(toString(probe.backend))));
        }
        rows.push_back(thermalCaption(localizedString("Probe states contain no sensor values or raw privileged errors.")));
    }
    // This test is what lets fanEnvelope() dereference the optional; another caller would need it
    // too.
    if (manager->fanHardware().value()) {
        rows.push_back(ui::Divider());
        rows.push_back(fanEnvelope());
    }
    // An empty list would leave a headline and a note with no zones between them.
    if (!manager->temperatureAggregates().value().empty()) {
        rows.push_back(ui::Divider());
        rows.push_back(thermalZones());
    }
    if (const auto& evaluation = manager->diagnosticEvaluation().value()) {
        Node diagnostic = ui::VStack({labeled(localizedString("Qualification diagnostic"), localizedTitle(*evaluation)),
                                      thermalCaption(localizedDetail(*evaluation))},
                                     4);
        rows.push_back(diagnostic.id("thermal.diagnostic").set("alignment", "leading").set("accessibilityElement", "combine"));
    }
    auto copied = state_;
    Node run = ui::Button(localizedString("Run Diagnostic"), [manager, copied] {
        // Cleared before the refresh, as what was copied belongs to the earlier diagnostic.
        copied->diagnosticCopied = false;
        manager->refreshDiagnostics();
    });
    rows.push_back(ui::HStack({std::move(run.id("thermal.runDiagnostic").disabled(manager->isDiagnosing().value())), copyMenu()})
                       .set("alignment", "center"));
    const bool hwmon = hwmonStandsInForSMC(manager->sensorProbes().value());
    // The first note names the sensor source in use; the other three are fixed. Each joined text
    // is itself the localization key, so a changed word here also needs its translations' key
    // changed.
    for (const char* text :
         {hwmon ? "The hardware receipt contains compatibility outcomes and sensor counts only—never temperatures, watts, RPM, "
                  "display identifiers, hwmon sensor names, or privileged errors."
                : "The hardware receipt contains compatibility outcomes and sensor counts only—never temperatures, watts, RPM, "
                  "display identifiers, SMC keys, or privileged errors.",
          "Incomplete, interrupted, and failed runs export only as non-qualifying attempt evidence; only five reconstructed "
          "passes can claim qualification.",
          "A campaign draft binds the exact signed app, helper, guardian, model, and macOS build. It records unfinished fault "
          "tests and can never authorize fan control by itself.",
          "The helper is optional and embedded only in signed direct builds. macOS asks for approval before enabling it; Zolvat "
          "never downloads or executes an unverified privileged binary."}) {
        rows.push_back(thermalCaption(localizedString(text)));
    }
    return thermalSection(localizedString("Zolvat Secure Hardware Suite"), std::move(rows));
}

// Puts the sections into one form and adds the importer and the removal dialog to it on each draw;
// their flags in state_ decide whether they are presented. Both are therefore opened by a button
// elsewhere in the form and closed by clearing the flag.
Node ThermalSettingsView::body() const {
    HardwareHelperManaging* manager = hardwareHelper_;
    auto state = state_;
    Node confirmation = ui::Container(
        ui::NodeKind::confirmationDialog, localizedString("Remove Zolvat Hardware Helper?"),
        {ui::Text(localizedString("Privileged temperature, fan RPM, and SoC power telemetry will stop. Public battery, thermal "
                                  "pressure, missions, and brightness features remain available.")),
         ui::Button(localizedString("Remove Secure Suite"),
                    [manager, state] {
                        // The flag is cleared before the removal, so a redraw that the removal
                        // sets off no longer presents the dialog.
                        state->confirmsHelperRemoval = false;
                        manager->removeSuite();
                    })
             .set("role", "destructive"),
         ui::Button(localizedString("Cancel"), [state] { state->confirmsHelperRemoval = false; }).set("role", "cancel")});
    Node importer = ui::Container(ui::NodeKind::sheet, localizedString("Import Signed Guardian Crash Proof…"), {});
    importer.isPresented = state_->importsGuardianCrashProof;
    importer.set("presentation", "fileImporter").set("allowedContentTypes", "public.json").set("allowsMultipleSelection", "false");
    // The importer hands over one path as text; it is wrapped in a list to fit the result type
    // that the handler takes.
    importer.onChange = [this](const std::string& file) {
        handleGuardianCrashProofImport(std::vector<std::filesystem::path>{file});
    };
    // A dismissal is passed on as an empty choice: the handler clears the flag and imports
    // nothing.
    importer.onDismiss = [this] { handleGuardianCrashProofImport(std::vector<std::filesystem::path>{}); };
    confirmation.isPresented = state_->confirmsHelperRemoval;
    confirmation.set("titleVisibility", "automatic");
    Node form = ui::Container(ui::NodeKind::form, {},
                              {currentStatusSection(), capabilityMatrixSection(), protectionSection(), secureSuiteSection(),
                               std::move(importer.id("thermal.guardianCrash.importer")),
                               std::move(confirmation.id("thermal.removeConfirmation"))});
    form.id("thermal").set("style", "grouped").set("navigationTitle", localizedString("Thermal"));
    return form;
}

}  // namespace zolvat
