// ZolvatController: the MCP tool provider, the approval slot and the access switches.

#include <algorithm>
#include <cctype>

#include "app/ZolvatController.hpp"
#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPReadPayload.hpp"

namespace zolvat {

namespace {

using Admitted = ZolvatMCPBridgeAdmittedOperation;
using Object = ZolvatMCPJSONValue::Object;

constexpr std::size_t kMaximumMCPNameCharacters = 120;

ZolvatMCPBridgeResult refused(ZolvatMCPBridgeRefusal refusal) {
    return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Refused{refusal}};
}

ZolvatMCPBridgeResult mutationResult(std::string key, ZolvatMCPJSONValue value) {
    return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::MutationResult{Object{{std::move(key), std::move(value)}}}};
}

std::string lowercaseUUID(const UUID& id) {
    std::string text = id.uuidString();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

MCPBridgeServing& ZolvatController::mcpBridgeServer() {
    if (!mcpBridgeServer_) {
        WeakSelf weak = weakSelf();
        mcpBridgeServer_ = services_.makeMCPBridgeServer([weak](const Admitted& operation) {
            auto* self = lock(weak);
            if (!self) return refused(ZolvatMCPBridgeRefusal::unavailable);
            return self->handleMCPOperation(operation);
        });
    }
    return *mcpBridgeServer_;
}

ZolvatMCPBridgeResult ZolvatController::handleMCPOperation(const Admitted& operation) {
    if (std::holds_alternative<Admitted::Health>(operation.value)) {
        return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}};
    }
    if (const auto* read = std::get_if<Admitted::Read>(&operation.value)) {
        auto payload = mcpStatusSummary(read->call);
        if (!payload) return refused(ZolvatMCPBridgeRefusal::unavailable);
        return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::ReadResult{std::move(*payload)}};
    }

    const auto& mutation = std::get<Admitted::Mutation>(operation.value);
    if (!appState_->mcpMutationRequestsEnabled) return refused(ZolvatMCPBridgeRefusal::mutationGrantRequired);
    const Date at = now();

    if (!mutation.approvalID) {
        try {
            ZolvatMCPMutationChallenge challenge = mcpMutationApprovals.requestChallenge(mutation.call, at);
            pendingMCPMutationChallenge = challenge;
            scheduleMCPChallengeExpiry(challenge);
            return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::MutationApprovalRequired{ZolvatMCPMutationChallengeReceipt{
                challenge.id, mutation.call.tool, mutation.call.requestSHA256,
                ZolvatMCPBridgeProtocol::milliseconds(challenge.expiresAt)}}};
        } catch (const std::exception&) {
            // A read tool, or another call already waiting for the user.
            pendingMCPMutationChallenge = mcpMutationApprovals.pendingChallenge(at);
            return refused(ZolvatMCPBridgeRefusal::unavailable);
        }
    }

    const ZolvatMCPAdmissionContext context{ZolvatMCPTransport::stdio, true, appState_->mcpReadAccessEnabled.value(),
                                            appState_->mcpMutationRequestsEnabled.value()};
    try {
        mcpMutationApprovals.authorize(*mutation.approvalID, mutation.call, context, at);
    } catch (const std::exception&) {
        pendingMCPMutationChallenge = mcpMutationApprovals.pendingChallenge(at);
        return refused(ZolvatMCPBridgeRefusal::approvalExpiredOrRejected);
    }
    // The approval is spent; the slot is empty again.
    mcpMutationExpiryTask.invalidate();
    pendingMCPMutationChallenge = std::nullopt;
    return performMCPMutation(mutation.call);
}

std::optional<ZolvatMCPJSONValue> ZolvatController::mcpStatusSummary(const ZolvatMCPValidatedToolCall& call) const {
    if (!appState_->mcpReadAccessEnabled) return std::nullopt;
    switch (call.tool) {
        case ZolvatMCPTool::status: {
            auto mission = activeMission();
            return Object{
                {"activeMission", mission ? mcpMissionSummary(*mission) : ZolvatMCPJSONValue(nullptr)},
                {"pendingSystemAction", hasPendingSystemAction()},
                {"persistenceHealthy", !missionPersistenceWarning.value().has_value()},
            };
        }
        case ZolvatMCPTool::capabilities: {
            Object capabilities;
            for (HardwareCapability capability : allHardwareCapabilities) {
                capabilities.insert(mcpTelemetryAvailability(capability));
            }
            return capabilities;
        }
        case ZolvatMCPTool::telemetrySummary:
            return ZolvatMCPReadPayload::telemetrySummary(telemetryRecorder_->buffer());
        case ZolvatMCPTool::latestReceipt: {
            const auto& receipts = missionRuntime.value().receipts();
            if (receipts.empty()) return ZolvatMCPJSONValue(nullptr);
            const MissionReceipt& receipt = receipts.back();
            return Object{
                {"durationSeconds", receipt.endedAt.timeIntervalSince(receipt.startedAt)},
                {"endedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(receipt.endedAt)},
                {"missionID", lowercaseUUID(receipt.missionID)},
                {"missionName", Unicode::prefixCharacters(receipt.missionName, kMaximumMCPNameCharacters)},
                {"outcome", receipt.outcome == MissionOutcome::aborted ? "aborted" : "completed"},
                {"startedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(receipt.startedAt)},
            };
        }
        default: return std::nullopt;
    }
}

ZolvatMCPJSONValue ZolvatController::mcpMissionSummary(const Mission& mission) {
    return Object{
        {"id", lowercaseUUID(mission.id)},
        {"name", Unicode::prefixCharacters(mission.name, kMaximumMCPNameCharacters)},
        {"origin", toString(mission.origin)},
        {"state", toString(mission.state)},
    };
}

std::pair<std::string, ZolvatMCPJSONValue> ZolvatController::mcpTelemetryAvailability(
    HardwareCapability capability) const {
    const auto& assessments = hardwareHelper_->capabilities().assessments;
    auto found = assessments.find(capability);
    // A capability the manager has not assessed is reported as not offered.
    HardwareCapabilityAssessment assessment = found != assessments.end() ? found->second : HardwareCapabilityAssessment{};
    return {std::string(toString(capability)), Object{
                                                   {"availability", toString(assessment.availability)},
                                                   {"source", toString(assessment.source)},
                                                   {"validation", toString(assessment.validation)},
                                               }};
}

ZolvatMCPBridgeResult ZolvatController::performMCPMutation(const ZolvatMCPValidatedToolCall& call) {
    const auto& arguments = call.arguments.value;
    if (const auto* profile = std::get_if<ZolvatMCPToolArguments::SetEnergyProfile>(&arguments)) {
        auto energyProfile = fromString<EnergyProfile>(profile->profile);
        if (!energyProfile) return refused(ZolvatMCPBridgeRefusal::unavailable);
        setEnergyProfile(*energyProfile);
        return mutationResult("profile", profile->profile);
    }
    if (const auto* stop = std::get_if<ZolvatMCPToolArguments::StopMission>(&arguments)) {
        auto mission = activeMission();
        if (!mission || mission->id != stop->missionID) return refused(ZolvatMCPBridgeRefusal::unavailable);
        stopMission("mcpRequestedStop");
        return mutationResult("stopped", true);
    }
    if (const auto* start = std::get_if<ZolvatMCPToolArguments::StartMission>(&arguments)) {
        // An agent may not extend a mission that someone else started.
        if (activeMission()) return refused(ZolvatMCPBridgeRefusal::unavailable);
        if (startMission(start->durationMinutes, MissionOrigin::mcp, start->name, start->keepDisplayAwake)) {
            return refused(ZolvatMCPBridgeRefusal::unavailable);
        }
        return mutationResult("started", true);
    }
    if (call.tool == ZolvatMCPTool::emergencyStop) {
        stopMission("mcpEmergencyStop");
        return mutationResult("released", true);
    }
    return refused(ZolvatMCPBridgeRefusal::unavailable);
}

void ZolvatController::scheduleMCPChallengeExpiry(const ZolvatMCPMutationChallenge& challenge) {
    mcpMutationExpiryTask.invalidate();
    const double delay = std::max(0.0, challenge.expiresAt.timeIntervalSince(now()));
    WeakSelf weak = weakSelf();
    // Loop timers run on the continuous clock, which keeps counting while the Mac sleeps.
    mcpMutationExpiryTask = loop_.scheduleTimer(delay, false, [weak, id = challenge.id] {
        auto* self = lock(weak);
        if (!self) return;
        const auto& pending = self->pendingMCPMutationChallenge.value();
        // A newer challenge has its own task.
        if (!pending || pending->id != id) return;
        self->pendingMCPMutationChallenge = self->mcpMutationApprovals.pendingChallenge(self->now());
        self->mcpMutationExpiryTask = Timer();
    });
}

void ZolvatController::setMCPMutationRequestsEnabled(bool enabled) {
    appState_->mcpMutationRequestsEnabled = enabled && mcpBridgeAvailable;
    if (appState_->mcpMutationRequestsEnabled) return;
    mcpMutationApprovals.clear();
    mcpMutationExpiryTask.invalidate();
    pendingMCPMutationChallenge = std::nullopt;
}

void ZolvatController::approvePendingMCPMutation() {
    const auto pending = pendingMCPMutationChallenge.value();
    if (!pending) return;
    try {
        mcpMutationApprovals.approve(pending->id, now());
    } catch (const std::exception&) {
        mcpMutationExpiryTask.invalidate();
        pendingMCPMutationChallenge = std::nullopt;
        return;
    }
    pendingMCPMutationChallenge = mcpMutationApprovals.pendingChallenge(now());
}

void ZolvatController::denyPendingMCPMutation() {
    const auto pending = pendingMCPMutationChallenge.value();
    if (!pending) return;
    try {
        mcpMutationApprovals.reject(pending->id);
    } catch (const std::exception&) {
        // Already gone from the slot; the mirror is cleared all the same.
    }
    mcpMutationExpiryTask.invalidate();
    pendingMCPMutationChallenge = std::nullopt;
}

void ZolvatController::setCompanionPairingEnabled(bool enabled) {
    appState_->companionPairingEnabled = enabled;
    if (enabled) {
        companionService_->start();
    } else {
        companionService_->stop();
    }
}

}  // namespace zolvat
