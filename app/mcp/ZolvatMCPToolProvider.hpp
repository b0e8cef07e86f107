#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/mcp/MCPBridgeServing.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "core/missions/Mission.hpp"

namespace zolvat {

class ZolvatController;
class ZolvatControllerServices;

// The controller's MCP tool provider: answers the read tools from the controller's state, holds
// every mutation behind the single approval slot until the user approves it, then runs it through
// the controller's own mission and energy operations. It owns the bridge server and the switches'
// state around it.
class ZolvatMCPToolProvider {
public:
    ZolvatMCPToolProvider(ZolvatController& controller, MainLoop& loop, ZolvatControllerServices& services);
    ~ZolvatMCPToolProvider();
    ZolvatMCPToolProvider(const ZolvatMCPToolProvider&) = delete;
    ZolvatMCPToolProvider& operator=(const ZolvatMCPToolProvider&) = delete;

    const Observable<bool>& bridgeAvailable() const { return bridgeAvailable_; }
    const Observable<std::optional<ZolvatMCPMutationChallenge>>& pendingChallenge() const { return pendingChallenge_; }
    const ZolvatMCPMutationApprovalCoordinator& approvals() const { return approvals_; }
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
    void scheduleChallengeExpiry(const ZolvatMCPMutationChallenge& challenge);
    // Empties the mirror and its expiry task together: the slot holds nothing to expire.
    void dropPendingChallenge();

    ZolvatController& controller_;
    MainLoop& loop_;
    ZolvatControllerServices& services_;
    std::shared_ptr<ZolvatMCPToolProvider*> selfToken_;

    Observable<bool> bridgeAvailable_{false};
    // The single approval slot; changed only through its own operations.
    ZolvatMCPMutationApprovalCoordinator approvals_;
    // The settings window's copy of the coordinator's pending challenge.
    Observable<std::optional<ZolvatMCPMutationChallenge>> pendingChallenge_;
    // Drops the pending challenge at its expiry.
    Timer expiryTask_;
    std::unique_ptr<MCPBridgeServing> bridgeServer_;
};

}  // namespace zolvat
