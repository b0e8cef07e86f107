#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/automation/HookRunning.hpp"
#include "app/automation/RuleEngineControlling.hpp"
#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "app/companion/CompanionServing.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/mcp/MCPBridgeServing.hpp"
#include "app/monitors/AudioRouting.hpp"
#include "app/monitors/BatteryMonitoring.hpp"
#include "app/monitors/DisplayDetecting.hpp"
#include "app/monitors/PeripheralMonitoring.hpp"
#include "app/monitors/PresenceMonitoring.hpp"
#include "app/monitors/TelemetryRecording.hpp"
#include "app/monitors/ThermalMonitoring.hpp"
#include "app/power/ExternalPowerMQTTManaging.hpp"
#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "app/sentinel/SentinelSystemActionConfirmationMonitoring.hpp"
#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

class AppState;

// Makes the application services that the controller owns, in the order the controller asks
// for them. The application passes the real services; tests pass recording doubles.
class ZolvatControllerServices {
public:
    virtual ~ZolvatControllerServices() = default;

    virtual std::unique_ptr<DisplayDetecting> makeDisplayDetector() = 0;
    virtual std::unique_ptr<DisplayBrightnessMonitoring> makeDisplayBrightnessMonitor(
        std::optional<std::string> bootIdentifier) = 0;
    virtual std::unique_ptr<PresenceMonitoring> makePresenceMonitor() = 0;
    virtual std::unique_ptr<ThermalMonitoring> makeThermalMonitor() = 0;
    virtual std::unique_ptr<BatteryMonitoring> makeBatteryMonitor() = 0;
    virtual std::unique_ptr<AudioRouting> makeAudioRouter(std::optional<std::string> bootIdentifier) = 0;
    virtual std::unique_ptr<HookRunning> makeHookRunner() = 0;
    virtual std::unique_ptr<HardwareHelperManaging> makeHardwareHelperManager() = 0;
    virtual std::unique_ptr<TelemetryRecording> makeTelemetryRecorder() = 0;
    virtual std::unique_ptr<PeripheralMonitoring> makePeripheralMonitor() = 0;
    virtual std::unique_ptr<ExternalPowerMQTTManaging> makeExternalPowerMQTTManager() = 0;
    virtual std::unique_ptr<CompanionServing> makeCompanionService() = 0;
    // Called on the bridge's first use, when the controller starts; the server hands every
    // admitted request to `toolProvider` on the main thread.
    virtual std::unique_ptr<MCPBridgeServing> makeMCPBridgeServer(MCPBridgeToolProvider toolProvider) = 0;
    // The engine refers to the state and the delegate without owning them.
    virtual std::unique_ptr<RuleEngineControlling> makeRuleEngine(AppState& appState, RuleEngineDelegate& delegate) = 0;
    virtual std::unique_ptr<SentinelSystemActionConfirmationMonitoring> makeSystemActionConfirmationMonitor() = 0;
    virtual std::unique_ptr<SentinelSystemActionExecuting> makeSystemActionExecutor() = 0;
    // A monitor for one armed plan, not yet started.
    virtual std::unique_ptr<SentinelObservationMonitoring> makeSentinelObservationMonitor(
        const AuthorizedSentinelPlan& plan, SentinelObservationHandlers handlers) = 0;
    // Outlives the controller.
    virtual platform::UserNotificationCenter& userNotificationCenter() = 0;
};

}  // namespace zolvat
