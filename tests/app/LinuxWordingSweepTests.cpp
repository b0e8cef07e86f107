// Every window, notice and answer the application can show with the test services, read on the
// real Linux platform's wording: none may name the Mac or its services.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/ZolvatApp.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/intents/IntentDispatcher.hpp"
#include "app/intents/MissionActionIntents.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/reports/TelemetryTimelineChart.hpp"
#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "app/settings/SettingsView.hpp"
#include "app/support/SupportIntelligenceAdvisor.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "tests/app/ControllerFixture.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/MacWords.hpp"
#include "ui/Query.hpp"
#include "ui/SymbolIconNames.hpp"

namespace zolvat {
namespace {

class LinuxWordingSweepTests : public testing::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        platform::installLinuxWording();
        app = std::make_unique<ZolvatApp>(ZolvatAppEnvironment{loop, c(), defaults, desktop, loginItems, languageModel,
                                                               mac.workspace(), sessions});
    }
    void TearDown() override { registerLocalizedStrings({}); }

    // What the sweep looks for in what it reads.
    enum class Look { macWords, unknownSymbols };
    // Each finding, with where it was read.
    using Findings = std::vector<std::string>;

    void read(Findings& findings, const std::string& where, const std::string& text) const {
        if (look != Look::macWords) return;
        for (const std::string& word : testing::macWordsIn(text)) findings.push_back(where + ": \"" + word + "\" in \"" + text + "\"");
    }
    // Every text a node carries, hidden or not, presented or not: what a person could see or hear;
    // and every symbol it names, which the desktop must be able to draw.
    void read(Findings& findings, const std::string& where, const ui::Node& node) const {
        const std::string here = node.accessibilityIdentifier.empty() ? where : where + " > " + node.accessibilityIdentifier;
        if (!node.symbol.empty()) symbolsNamed[node.symbol] = here;
        if (look == Look::unknownSymbols && !node.symbol.empty() && ui::SymbolIconNames::glyphFamily(node.symbol).empty()) {
            findings.push_back(here + ": unknown symbol \"" + node.symbol + "\"");
        }
        read(findings, here, node.text);
        read(findings, here, node.accessibilityLabel);
        read(findings, here, node.accessibilityHint);
        for (const auto& [name, value] : node.properties) read(findings, here + " [" + name + "]", value);
        for (const ui::Node& child : node.children) read(findings, here, child);
    }

    // Builds every view tree, answer and notice the test services reach, and reads them all.
    Findings sweep() {
        Findings findings;
        // A rule of each type and a hook of each action, so that their rows and editors are read too.
        auto& state = controller->appState();
        state.rules = std::vector<AutomationRule>{
            {UUID::random(), "Render", RuleType::app, true, {AppRuleConfig{{"org.blender.Blender"}, {"Blender"}}}},
            {UUID::random(), "Backups", RuleType::activity, true, {ActivityRuleConfig{true, true, true, 1000, 1000}}},
            {UUID::random(), "Nights", RuleType::schedule, true, {ScheduleRuleConfig{22, 0, 6, 0, {Weekday::monday}}}},
            {UUID::random(), "Office", RuleType::network, false, {NetworkRuleConfig{"Printer", true}}}};
        state.hooks = std::vector<LidHook>{
            {UUID::random(), "Lock", LidEvent::lidClose, HookAction{HookAction::Shortcut{"Lock Screen"}}, true},
            {UUID::random(), "Old script", LidEvent::lidOpen, HookAction{HookAction::ShellScript{"true"}}, false}};
        app->launch();
        loop.runUntilIdle();
        app->showMenuBarExtra();
        app->openSettings();
        app->openWindow(ZolvatApp::kSupportWindow);
        loop.runUntilIdle();
        sweepWindows(findings, "idle");

        // The onboarding pages, one after another.
        for (int page = 0; page < 8; ++page) {
            ui::Node cockpit = app->cockpitContent();
            read(findings, "onboarding page " + std::to_string(page), cockpit);
            const ui::Node* next = ui::findByIdentifier(cockpit, "onboarding.next");
            if (next == nullptr) break;
            ui::press(*next);
        }

        for (ClamshellStatus status : {ClamshellStatus::inactive(), ClamshellStatus::active(clock.now()),
                                       ClamshellStatus::thermalWarning()}) {
            controller->appState().status = status;
            read(findings, "status item", app->statusLabel());
        }

        sweepIntents(findings);
        ActivateClamshellMode{}.perform(c());
        loop.runUntilIdle();
        sweepWindows(findings, "mission active");

        // A start the controller refuses while the machine is thermally critical: the cockpit's alert.
        c().stopMission("userRequestedStop");
        services.thermal->report(3);
        ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), std::string(toString(CockpitSection::now)));
        ui::press(ui::node(app->cockpitContent(), "now.start.untilStopped"));
        read(findings, "refused start", app->cockpitContent());
        services.thermal->report(0);

        // The thermal notices, as the desktop's notification server shows them.
        ThermalMonitor thermal{loop, mac.processInfoService(), mac.userNotificationCenter()};
        thermal.start([](int) {});
        for (int state : {2, 3}) {
            mac.setThermalState(state);
            loop.runUntilIdle();
        }
        for (const auto& notice : mac.userNotifications()) {
            read(findings, "notification", notice.title);
            read(findings, "notification", notice.body);
        }

        // The reasons of logind's inhibitor locks, which the desktop and systemd-inhibit show.
        for (const char* reason : {SleepEngine::kSystemSleepName, SleepEngine::kDisplaySleepName}) {
            read(findings, "inhibitor reason", localizedString(reason));
        }

        sweepHardwareSuite(findings);
        sweepTextsOfStatesNoWindowReaches(findings);

        // The desktop entry launchers list, with its quick actions.
        std::ifstream entry(std::string(ZOLVAT_SOURCE_ROOT) + "/app/bundle/Zolvat.desktop");
        std::stringstream entryText;
        entryText << entry.rdbuf();
        EXPECT_FALSE(entryText.str().empty());
        read(findings, "desktop entry", entryText.str());
        return findings;
    }

    void sweepWindows(Findings& findings, const std::string& situation) {
        read(findings, situation + " / menu bar", app->menuBarContent());
        for (const ui::Node& menu : app->commands()) read(findings, situation + " / menus", menu);
        for (CockpitSection section : kAllCockpitSections) {
            const std::string name(toString(section));
            ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), name);
            read(findings, situation + " / cockpit " + name, app->cockpitContent());
        }
        for (SettingsTab tab : kAllSettingsTabs) {
            const std::string name(toString(tab));
            ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), name);
            read(findings, situation + " / settings " + name, app->settingsContent());
        }
        // The sheets the Automation and Hooks tabs open: a new rule of each type, a new hook.
        ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::automation)));
        ui::press(*ui::findByText(app->settingsContent(), localizedString("Add Rule...")));
        auto typePicker = [](const ui::Node& window) {
            return ui::findNode(window, [](const ui::Node& node) {
                return node.kind == ui::NodeKind::picker && node.text == localizedString("Type");
            });
        };
        std::vector<std::string> types;
        const ui::Node newRule = app->settingsContent();
        for (const ui::Node& option : typePicker(newRule)->children) types.push_back(option.value);
        for (const std::string& type : types) {
            const ui::Node window = app->settingsContent();
            ui::choose(*typePicker(window), type);
            read(findings, situation + " / new rule " + type, app->settingsContent());
        }
        // Each rule's editor, opened by its row's edit button.
        for (const AutomationRule& rule : controller->appState().rules.value()) {
            ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::general)));
            ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::automation)));
            const ui::Node window = app->settingsContent();
            const ui::Node* edit = ui::findNode(ui::node(window, rule.id.uuidString()), [](const ui::Node& node) {
                return node.kind == ui::NodeKind::button && node.accessibilityLabel == localizedString("Edit rule");
            });
            ASSERT_NE(edit, nullptr) << rule.name;
            ui::press(*edit);
            read(findings, situation + " / edit rule " + rule.name, app->settingsContent());
        }
        ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::hooks)));
        ui::press(*ui::findByText(app->settingsContent(), localizedString("Add Hook...")));
        read(findings, situation + " / new hook", app->settingsContent());
        read(findings, situation + " / support", app->supportContent());
    }

    // The secure suite in each of its diagnostic verdicts, installable or running, with hwmon
    // standing in for the SMC as it does on most Linux machines.
    void sweepHardwareSuite(Findings& findings) {
        testing::FakeHardwareHelperManager& helper = *services.helper;
        // First probes that found no source to read, as on a machine without hwmon sensors or RAPL.
        helper.probeEvidence = {
            {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::unavailable, clock.now(), 0, std::nullopt},
            {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unavailable, clock.now(), 0, std::nullopt}};
        ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), std::string(toString(CockpitSection::energy)));
        read(findings, "no sensor source / cockpit energy", app->cockpitContent());
        ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::thermal)));
        read(findings, "no sensor source / settings thermal", app->settingsContent());
        helper.probeEvidence = {{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, clock.now(), 3,
                                 std::string(HardwareSensorSource::hwmon)}};
        helper.temperatures = {{TemperatureSensorFamily::cpu, 48, 61, 4, 4, clock.now()}};
        helper.fans = FanHardwareEnvelope{"LENOVO 21CF", {{0, 0, 5200, 2300}}};
        services.telemetry->telemetryBuffer.append(TelemetrySample::make(
            {.id = UUID::random(), .metric = TelemetryMetric::cpuTemperature, .value = 48, .capturedAt = clock.now(),
             .provenance = TelemetryProvenance::privilegedSensor, .confidence = 1}));
        for (auto lifecycle : {HardwareHelperLifecycleState::notInstalled(), HardwareHelperLifecycleState::healthy("1")}) {
            helper.lifecycle = lifecycle;
            helper.actionsAvailable = !lifecycle.is<HardwareHelperLifecycleState::NotInstalled>();
            for (int verdict = 0; verdict <= static_cast<int>(HardwareHelperDiagnosticReadiness::needsAttention); ++verdict) {
                const auto readiness = static_cast<HardwareHelperDiagnosticReadiness>(verdict);
                HardwareHelperDiagnosticEvaluation evaluation;
                evaluation.readiness = readiness;
                helper.evaluation = evaluation;
                const std::string situation = "suite " + std::string(toString(readiness));
                ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::thermal)));
                read(findings, situation + " / settings thermal", app->settingsContent());
            }
        }
        ui::choose(ui::node(app->cockpitContent(), "cockpit.sidebar"), std::string(toString(CockpitSection::energy)));
        read(findings, "hwmon sensors / cockpit energy", app->cockpitContent());
    }

    // Texts whose states the test services do not reach on their own: every chart's title, the
    // sentinel's description of each kind of evidence, and what the support advisor tells the
    // local model.
    void sweepTextsOfStatesNoWindowReaches(Findings& findings) {
        for (TelemetryMetric metric : kAllTelemetryMetrics) {
            read(findings, "chart title", TelemetryTimelineChart::metricTitle(metric));
        }
        for (const SentinelCondition& condition :
             {SentinelCondition{SentinelCondition::ProcessExited{}}, SentinelCondition{SentinelCondition::FileStable{}},
              SentinelCondition{SentinelCondition::TransferComplete{}}, SentinelCondition{SentinelCondition::ExternalSignal{}}}) {
            const std::vector<SentinelConditionClause> clauses{{UUID::random(), condition}};
            read(findings, "sentinel evidence", MissionSentinelDraftCard::requiredEvidenceSummary(condition.family()));
            read(findings, "sentinel evidence", MissionSentinelDraftCard::evidenceSourceDescription(clauses));
            read(findings, "sentinel evidence", MissionSentinelDraftCard::retainedAccessDescription(clauses));
        }
        read(findings, "support advisor instructions", SupportIntelligenceAdvisor::instructions());
        read(findings, "support advisor schema", SupportIntelligenceAdvisor::schema().description);
    }

    // What scripts and launchers see over the session bus: the intents' names, their parameters,
    // and each one's answer.
    void sweepIntents(Findings& findings) {
        IntentDispatcher dispatcher(c());
        const platform::IntentArguments arguments{{"minutes", "30"},         {"durationMinutes", "30"},
                                                  {"profile", "balanced"},   {"ruleName", "Downloads"},
                                                  {"signalIdentifier", "a"}, {"signalValue", "b"}};
        for (const platform::IntentDescription& intent : dispatcher.intents()) {
            read(findings, "intent list", intent.name);
            platform::IntentArguments given;
            for (const auto& parameter : intent.parameters) {
                read(findings, "intent list " + intent.name, parameter.title);
                given[parameter.name] = arguments.at(parameter.name);
            }
            dispatcher.runIntent(intent.name, given, [&](platform::IntentAnswer answer) {
                read(findings, "intent answer " + intent.name, answer.dialog);
            });
            loop.runUntilIdle();
            // Each intent meets the machine as it was: a mission one intent started ends here.
            c().stopMission("userRequestedStop");
        }
    }

    Look look = Look::macWords;
    // Every symbol a window names, with the first place it was read.
    mutable std::map<std::string, std::string> symbolsNamed;
    testing::FakeDesktop desktop;
    testing::NoLoginItems loginItems;
    platform::NoLanguageModelService languageModel;
    SessionHistoryStore sessions{folder.path() / "default.store"};
    std::unique_ptr<ZolvatApp> app;
};

TEST_F(LinuxWordingSweepTests, NoWindowNoticeAnswerOrInhibitorReasonNamesTheMac) {
    const Findings findings = sweep();
    std::string list;
    for (const std::string& finding : findings) list += finding + "\n";
    EXPECT_TRUE(findings.empty()) << findings.size() << " texts name the Mac:\n" << list;
}

// A symbol the desktop cannot draw leaves a hole where a button or a row's sign should be.
TEST_F(LinuxWordingSweepTests, EverySymbolAWindowNamesResolvesToAnIcon) {
    look = Look::unknownSymbols;
    const Findings findings = sweep();
    ASSERT_TRUE(findings.empty()) << findings.front() << " (" << findings.size() << " in all)";
}

// A no-entry sign, an error sign or a cross reads as a refusal or a failure: only a symbol whose name
// means one is drawn so, by the theme or by the bundled glyph. A raised hand asking for approval
// stays a hand, a numbered step keeps its number.
TEST_F(LinuxWordingSweepTests, NoSymbolIsDrawnAsASignOfFailureOrProhibitionUnlessItMeansOne) {
    sweep();
    ASSERT_FALSE(symbolsNamed.empty());
    const std::set<std::string> signIcons{"action-unavailable-symbolic", "dialog-error-symbolic", "dialog-error",
                                          "process-stop-symbolic", "security-low-symbolic", "window-close-symbolic"};
    const std::set<std::string> signGlyphs{"cross"};
    // The words of a name that say it refuses, fails, closes or removes.
    const std::set<std::string> meaningWords{"xmark", "nosign", "slash", "octagon", "trash", "stop", "minus"};
    auto meansOne = [&](const std::string& symbol) {
        std::istringstream words(symbol);
        for (std::string word; std::getline(words, word, '.');) {
            if (meaningWords.contains(word)) return true;
        }
        return false;
    };
    std::string findings;
    for (const auto& [symbol, where] : symbolsNamed) {
        if (meansOne(symbol)) continue;
        for (const std::string& icon : ui::SymbolIconNames::themeNames(symbol)) {
            if (signIcons.contains(icon)) findings += where + ": \"" + symbol + "\" as " + icon + "\n";
        }
        const std::string glyph = ui::SymbolIconNames::glyphFamily(symbol);
        if (signGlyphs.contains(glyph)) findings += where + ": \"" + symbol + "\" as the bundled " + glyph + "\n";
    }
    EXPECT_EQ(findings, "");
}

TEST_F(LinuxWordingSweepTests, TheSweepFindsATextWhoseEntryIsMissingFromTheTable) {
    auto table = platform::linuxWording();
    table.erase("Your Mac is autonomous");
    registerLocalizedStrings(std::move(table));
    const Findings findings = sweep();
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const std::string& finding) {
        return finding.find("\"Your Mac is autonomous\"") != std::string::npos;
    }));
}

}  // namespace
}  // namespace zolvat
