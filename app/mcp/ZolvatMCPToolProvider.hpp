#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/automation/EnergyProfile.hpp"
#include "app/mcp/MCPBridgeServing.hpp"
#include "base/MainLoop.hpp"
#include "base/ObservationTracking.hpp"
#include "base/Observable.hpp"
#include "base/UserDefaults.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "core/missions/Mission.hpp"

namespace zolvat {

class AppState;
class HardwareHelperManaging;
class MissionFlow;
class TelemetryRecording;

// What the tool provider reads and runs; it owns none of it.
struct ZolvatMCPToolProviderServices {
    MainLoop& loop;  // the clock and the challenge's expiry
    AppState& appState;  // the two access switches
    // The mission tools, the status and the latest receipt.
    MissionFlow& missions;
    const TelemetryRecording& telemetry;
    const HardwareHelperManaging& helper;
    // The energy-profile tool runs the application's own profile switch.
    std::function<UserDefaultsWrite(EnergyProfile)> setEnergyProfile;
    // Called on the bridge's first use.
    std::function<std::unique_ptr<MCPBridgeServing>(MCPBridgeToolProvider)> makeBridgeServer;
};

// The application's MCP tool provider: answers the read tools from the mission and telemetry
// state, holds every mutation behind the single approval slot until the user approves it, then
// runs it through the mission flow and the energy-profile switch. It owns the bridge server and
// the switches' state around it.
class ZolvatMCPToolProvider {
public:
    explicit ZolvatMCPToolProvider(ZolvatMCPToolProviderServices services);
    ~ZolvatMCPToolProvider();
    ZolvatMCPToolProvider(const ZolvatMCPToolProvider&) = delete;
    ZolvatMCPToolProvider& operator=(const ZolvatMCPToolProvider&) = delete;

    const Observable<bool>& bridgeAvailable() const { return bridgeAvailable_; }
    // Why the bridge is unavailable, when its server could tell; empty otherwise.
    const Observable<std::string>& bridgeFailure() const { return bridgeFailure_; }
    const Observable<std::optional<ZolvatMCPMutationChallenge>>& pendingChallenge() const { return pendingChallenge_; }
    const ZolvatMCPMutationApprovalCoordinator& approvals() const { return approvals_; }
    const ZolvatMCPMutationApprovalCoordinator& emergencyApprovals() const { return emergencyApprovals_; }
    bool isChallengeExpiryScheduled() const { return expiryTask_.isValid(); }

    // Made on first use; it holds the provider without owning it and answers
    // `refused(unavailable)` once the provider is gone.
    MCPBridgeServing& bridgeServer();
    // Starts listening and records whether the bridge is available.
    void startBridge();
    // Stops listening, switches both MCP accesses off and empties the approval slot.
    void stopBridge();

    // One admitted request in, its answer out. Never throws.
    ZolvatMCPBridgeResult handle(const ZolvatMCPBridgeAdmittedOperation& operation);
    // The payload of a read tool; nothing while read access is off or for a mutation tool.
    std::optional<ZolvatMCPJSONValue> statusSummary(const ZolvatMCPValidatedToolCall& call) const;
    static ZolvatMCPJSONValue missionSummary(const Mission& mission);
    // The capability's name and its availability object.
    std::pair<std::string, ZolvatMCPJSONValue> telemetryAvailability(HardwareCapability capability) const;
    // Runs a mutation that the user approved.
    ZolvatMCPBridgeResult performMutation(const ZolvatMCPValidatedToolCall& call);

    // Cannot be switched on while the bridge is not listening; off empties the approval slot.
    void setMutationRequestsEnabled(bool enabled);
    void approvePending();
    void denyPending();

private:
    // Why a mutation cannot be carried out as things stand; nothing when it can.
    std::optional<ZolvatMCPBridgeRefusal> stateRefusal(const ZolvatMCPValidatedToolCall& call) const;
    // The emergency release has a slot of its own, so that it never waits behind another request.
    ZolvatMCPMutationApprovalCoordinator& slotFor(ZolvatMCPTool tool);
    // Mirrors the slots for the settings window, the emergency release first, with the task that
    // drops the first challenge to expire and the watch on a stop's mission.
    void republish();
    // A stop's challenge lasts only while its mission is the active one.
    void watchChallengeTarget();
    void dropChallengeWhoseTargetEnded();

    Date now() const { return services_.loop.clock().now(); }

    ZolvatMCPToolProviderServices services_;
    std::shared_ptr<ZolvatMCPToolProvider*> selfToken_;

    Observable<bool> bridgeAvailable_{false};
    Observable<std::string> bridgeFailure_;
    // The single approval slot; changed only through its own operations.
    ZolvatMCPMutationApprovalCoordinator approvals_;
    ZolvatMCPMutationApprovalCoordinator emergencyApprovals_;
    // The settings window's copy of the coordinator's pending challenge.
    Observable<std::optional<ZolvatMCPMutationChallenge>> pendingChallenge_;
    // Drops the first pending challenge at its expiry.
    Timer expiryTask_;
    // Hears of the mission's changes while a stop waits for the person.
    std::unique_ptr<ObservationScope> targetWatch_;
    std::unique_ptr<MCPBridgeServing> bridgeServer_;
};

}  // namespace zolvat
