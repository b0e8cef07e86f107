// Every window, notice and answer the application can show with the test services, read on the
// real Linux platform's wording: none may name the Mac or its services.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/ZolvatApp.hpp"
#include "app/cockpit/CockpitView.hpp"
#include "app/history/SessionHistory.hpp"
#include "app/intents/IntentDispatcher.hpp"
#include "app/intents/MissionActionIntents.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/monitors/ThermalMonitor.hpp"
#include "app/settings/SettingsView.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/LanguageModelService.hpp"
#include "platform/linux/LinuxWording.hpp"
#include "tests/app/ControllerFixture.hpp"
#include "tests/support/FakeDesktopServices.hpp"
#include "tests/support/FakeLoginItemService.hpp"
#include "tests/support/MacWords.hpp"
#include "ui/Query.hpp"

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

    // Each text that names the Mac, with where it was read.
    using Findings = std::vector<std::string>;

    static void read(Findings& findings, const std::string& where, const std::string& text) {
        for (const std::string& word : testing::macWordsIn(text)) findings.push_back(where + ": \"" + word + "\" in \"" + text + "\"");
    }
    // Every text a node carries, hidden or not, presented or not: what a person could see or hear.
    static void read(Findings& findings, const std::string& where, const ui::Node& node) {
        const std::string here = node.accessibilityIdentifier.empty() ? where : where + " > " + node.accessibilityIdentifier;
        read(findings, here, node.text);
        read(findings, here, node.accessibilityLabel);
        read(findings, here, node.accessibilityHint);
        for (const auto& [name, value] : node.properties) read(findings, here + " [" + name + "]", value);
        for (const ui::Node& child : node.children) read(findings, here, child);
    }

    // Builds every view tree, answer and notice the test services reach, and reads them all.
    Findings sweep() {
        Findings findings;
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
        ui::choose(ui::node(app->settingsContent(), "settings.sidebar"), std::string(toString(SettingsTab::hooks)));
        ui::press(*ui::findByText(app->settingsContent(), localizedString("Add Hook...")));
        read(findings, situation + " / new hook", app->settingsContent());
        read(findings, situation + " / support", app->supportContent());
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
