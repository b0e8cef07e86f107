#pragma once

// A mission flow on virtual time over the simulated Mac's power assertions, the real AppState,
// support log and archive in a temporary folder, and recording doubles of the monitors, the
// companion and the rule engine. The fixture stands in for the work beside the mission: it says
// whether a system action is pending and, when asked to, answers stops itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.hpp"
#include "app/MissionFlow.hpp"
#include "app/monitors/SleepEngine.hpp"
#include "app/support/SupportLogRecorder.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FakeControllerServices.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

class MissionFlowFixture : public ::testing::Test, protected MissionFlowHost, protected RuleEngineDelegate {
protected:
    MissionFlowFixture() {
        std::filesystem::create_directories(archive.parent_path());
        std::filesystem::permissions(archive.parent_path(), std::filesystem::perms::owner_all);
    }

    // A new flow over the archive on disk, as a launch makes it.
    MissionFlow& make() {
        flow.reset();
        flow = std::make_unique<MissionFlow>(MissionFlowServices{loop, defaults, appState, sleepEngine, battery, thermal,
                                                                 presence, audio, companion, supportLog, rules},
                                             static_cast<MissionFlowHost&>(*this), archive);
        return *flow;
    }

    std::optional<PendingSystemAction> pendingSystemAction() const override { return pendingAction; }
    bool answerStop(const std::string& reason) override {
        if (!answersStops) return false;
        answeredStops.push_back(reason);
        return true;
    }
    void ruleEngineDidUpdate(bool anyRuleActive) override { flow->followRules(anyRuleActive); }

    std::vector<SupportEventCode> supportEvents() const {
        std::vector<SupportEventCode> codes;
        for (const auto& event : supportLog.log.value().events) codes.push_back(event.code);
        return codes;
    }
    const MissionReceipt& lastReceipt() const { return flow->runtime().value().receipts().back(); }

    TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    UserDefaults defaults{folder.path() / "defaults.json"};
    platform::SimulatedMac mac;
    CallLog log;
    AppState appState{clock, defaults, folder.path() / "Preferences"};
    SleepEngine sleepEngine{mac.powerAssertionService(), mac.registryService()};
    FakeBatteryMonitor battery{log};
    FakeThermalMonitor thermal{log};
    FakePresenceMonitor presence{log};
    FakeAudioRouter audio{log};
    FakeCompanionService companion{log};
    SupportLogRecorder supportLog{folder.path() / "support-events.json"};
    FakeRuleEngine rules{log, appState, static_cast<RuleEngineDelegate&>(*this)};
    std::filesystem::path archive = folder.path() / "Zolvat" / "mission-runtime.json";
    std::optional<PendingSystemAction> pendingAction;
    bool answersStops = false;
    std::vector<std::string> answeredStops;
    std::unique_ptr<MissionFlow> flow;
};

}  // namespace zolvat::testing
