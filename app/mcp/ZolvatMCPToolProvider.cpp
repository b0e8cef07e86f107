/*
 * Answers each operation that the bridge admits: health at once, reads from the mission, telemetry
 * and helper state, and mutations only once the user has approved them. A mutation normally comes
 * twice: the first call, without an approval ID, leaves a challenge in a slot and returns its
 * receipt; the repeat, with that ID, is authorized and run. In between, approvePending or
 * denyPending acts on the challenge that republish made visible. Whatever changes a slot must be
 * followed by republish, which also rearms the expiry timer and the watch on a stop's mission.
 */
#include "app/mcp/ZolvatMCPToolProvider.hpp"

#include <algorithm>
#include <cctype>

#include "app/AppState.hpp"
#include "app/MissionFlow.hpp"
#include "app/hardware/HardwareHelperManaging.hpp"
#include "app/monitors/TelemetryRecording.hpp"
#include "base/ASCII.hpp"
#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPReadPayload.hpp"

namespace zolvat {

namespace {

using ToolAdmitted = ZolvatMCPBridgeAdmittedOperation;
using Object = ZolvatMCPJSONValue::Object;

// Longer mission names are cut, not refused: an agent reading a name of 200 characters gets the
// first 120.
constexpr std::size_t kMaximumMCPNameCharacters = 120;

ZolvatMCPBridgeResult toolRefused(ZolvatMCPBridgeRefusal refusal) {
    return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Refused{refusal}};
}

// Builds an object of one entry, so mutationResult("stopped", true) answers {"stopped": true}.
ZolvatMCPBridgeResult mutationResult(std::string key, ZolvatMCPJSONValue value) {
    return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::MutationResult{Object{{std::move(key), std::move(value)}}}};
}

}  // namespace

// The token is a shared pointer to this object's address. Callbacks hold it weakly and lock it
// before use, so they can tell whether the provider still exists. The address stays right because
// the class can be neither copied nor assigned.
ZolvatMCPToolProvider::ZolvatMCPToolProvider(ZolvatMCPToolProviderServices services)
    : services_(std::move(services)),
      selfToken_(std::make_shared<ZolvatMCPToolProvider*>(this)) {}

// Members are destroyed after this body, so a callback that runs while the timer or the bridge
// server is being torn down already fails to lock the token.
ZolvatMCPToolProvider::~ZolvatMCPToolProvider() {
    // The bridge's callback finds the provider gone from here on.
    selfToken_.reset();
}

MCPBridgeServing& ZolvatMCPToolProvider::bridgeServer() {
    if (!bridgeServer_) {
        // The server belongs to this object, so its callback must not own the provider in return;
        // a strong token here would also outlast the reset in the destructor.
        std::weak_ptr<ZolvatMCPToolProvider*> weak = selfToken_;
        bridgeServer_ = services_.makeBridgeServer([weak](const ToolAdmitted& operation) {
            auto self = weak.lock();
            if (!self) return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
            return (*self)->handle(operation);
        });
    }
    // The factory has to deliver a server, as its pointer is dereferenced here.
    return *bridgeServer_;
}

// Listening alone grants nothing: both access switches stay as they were. The reason is asked for
// only after a failed start, so a later success clears the old text.
void ZolvatMCPToolProvider::startBridge() {
    bridgeAvailable_ = bridgeServer().start();
    bridgeFailure_ = bridgeAvailable_.value() ? std::string() : bridgeServer().startFailure();
}

void ZolvatMCPToolProvider::stopBridge() {
    // Tests the member instead of calling bridgeServer(), which would make a server just to stop
    // it.
    if (bridgeServer_) bridgeServer_->stop();
    bridgeAvailable_ = false;
    bridgeFailure_ = std::string();
    services_.appState.mcpReadAccessEnabled = false;
    // Goes through the setter rather than the switch itself, because the setter also empties both
    // slots, cancels the expiry timer and ends the mission watch.
    setMutationRequestsEnabled(false);
}

// Health is answered whatever the switches say. A mutation passes four gates in this order: the
// user's switch, the present state, the approval, and the checks in performMutation.
ZolvatMCPBridgeResult ZolvatMCPToolProvider::handle(const ToolAdmitted& operation) {
    if (std::holds_alternative<ToolAdmitted::Health>(operation.value)) {
        return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::Healthy{}};
    }
    if (const auto* read = std::get_if<ToolAdmitted::Read>(&operation.value)) {
        auto payload = statusSummary(read->call);
        // An empty payload means that read access is off or the tool is no read tool; the agent
        // gets the same answer for both. A JSON null is a payload and goes out as a result.
        if (!payload) return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
        return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::ReadResult{std::move(*payload)}};
    }

    // Whatever is neither health nor a read must be a mutation here, or std::get throws.
    const auto& mutation = std::get<ToolAdmitted::Mutation>(operation.value);
    const AppState& appState = services_.appState;
    if (!appState.mcpMutationRequestsEnabled) return toolRefused(ZolvatMCPBridgeRefusal::mutationGrantRequired);
    const Date at = now();

    // A call that cannot be carried out as things stand is told why before any approval is asked
    // for or spent: approving it would change nothing.
    if (auto refusal = stateRefusal(mutation.call)) {
        // The refused call need not be the one that waits, so the waiting challenge is looked at
        // on its own and goes only if its mission has ended.
        dropChallengeWhoseTargetEnded();
        return toolRefused(*refusal);
    }


    ZolvatMCPMutationApprovalCoordinator& slot = slotFor(mutation.call.tool);
    // No approval ID marks the first call. It runs nothing: the agent gets a receipt and must
    // repeat the call with the receipt's ID after the user has decided.
    if (!mutation.approvalID) {
        try {
            ZolvatMCPMutationChallenge challenge = slot.requestChallenge(mutation.call, at);
            republish();
            return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::MutationApprovalRequired{ZolvatMCPMutationChallengeReceipt{
                challenge.id, mutation.call.tool, mutation.call.requestSHA256,
                ZolvatMCPBridgeProtocol::milliseconds(challenge.expiresAt)}}};
        } catch (const ZolvatMCPMutationApprovalError& error) {
            // A read tool, or another call already waiting for the user.
            republish();
            // This case is told apart from the rest because the agent can try again once the other
            // request is settled.
            if (error.kind() == ZolvatMCPMutationApprovalError::Case::anotherRequestPending) {
                return toolRefused(ZolvatMCPBridgeRefusal::anotherRequestPending);
            }
            return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
        }
    }

    // Takes the switches as they stand at the repeat, not as they stood when the challenge was
    // made.
    const ZolvatMCPAdmissionContext context{ZolvatMCPTransport::stdio, true, appState.mcpReadAccessEnabled.value(),
                                            appState.mcpMutationRequestsEnabled.value()};
    // The slot as it stood, for a start that is refused once authorized: a refusal takes nothing.
    const ZolvatMCPMutationApprovalCoordinator beforeAuthorization = slot;
    // Every standard exception, whatever its reason, ends in the same refusal, and the mutation
    // does not run.
    try {
        slot.authorize(*mutation.approvalID, mutation.call, context, at);
    } catch (const std::exception&) {
        republish();
        return toolRefused(ZolvatMCPBridgeRefusal::approvalExpiredOrRejected);
    }
    ZolvatMCPBridgeResult result = performMutation(mutation.call);
    // A start that the mission flow refused (the battery floor, the thermal guard) may be carried
    // out once that passes: its approval stays for the repeat, until the challenge's own expiry.
    const bool startRefused = mutation.call.tool == ZolvatMCPTool::startMission &&
                              std::holds_alternative<ZolvatMCPBridgeResult::Refused>(result.value);
    // Only a start gets its approval back. An energy profile that could not be saved, for
    // instance, needs a new challenge and a new approval.
    if (startRefused) slot = beforeAuthorization;
    // Otherwise the approval is spent, and its slot is empty again.
    republish();
    return result;
}

// All tools but the emergency stop share one slot: a profile change that waits for the user holds
// up a start, but not an emergency stop.
ZolvatMCPMutationApprovalCoordinator& ZolvatMCPToolProvider::slotFor(ZolvatMCPTool tool) {
    return tool == ZolvatMCPTool::emergencyStop ? emergencyApprovals_ : approvals_;
}

// Only starting and stopping a mission depend on the state. The emergency stop gets no refusal
// here, so it can be requested with no mission running. Both handle and performMutation ask, since
// the state may change between the request and its execution.
std::optional<ZolvatMCPBridgeRefusal> ZolvatMCPToolProvider::stateRefusal(const ZolvatMCPValidatedToolCall& call) const {
    const auto& arguments = call.arguments.value;
    if (std::holds_alternative<ZolvatMCPToolArguments::StartMission>(arguments)) {
        // An agent may not extend a mission that someone else started.
        if (services_.missions.activeMission()) return ZolvatMCPBridgeRefusal::missionAlreadyRunning;
    }
    if (const auto* stop = std::get_if<ZolvatMCPToolArguments::StopMission>(&arguments)) {
        auto mission = services_.missions.activeMission();
        // The ID must match the active mission, so that an approval given for one mission cannot
        // end a later one.
        if (!mission || mission->id != stop->missionID) return ZolvatMCPBridgeRefusal::noActiveMission;
    }
    return std::nullopt;
}

std::optional<ZolvatMCPJSONValue> ZolvatMCPToolProvider::statusSummary(const ZolvatMCPValidatedToolCall& call) const {
    if (!services_.appState.mcpReadAccessEnabled) return std::nullopt;
    switch (call.tool) {
        case ZolvatMCPTool::status: {
            auto mission = services_.missions.activeMission();
            return Object{
                {"activeMission", mission ? missionSummary(*mission) : ZolvatMCPJSONValue(nullptr)},
                {"pendingSystemAction", services_.missions.hasPendingSystemAction()},
                {"persistenceHealthy", !services_.missions.persistenceWarning().value().has_value()},
            };
        }
        case ZolvatMCPTool::capabilities: {
            Object capabilities;
            // Goes through the full list of capabilities rather than the assessments, so that
            // unassessed ones appear in the answer too.
            for (HardwareCapability capability : allHardwareCapabilities) {
                capabilities.insert(telemetryAvailability(capability));
            }
            return capabilities;
        }
        case ZolvatMCPTool::telemetrySummary:
            return ZolvatMCPReadPayload::telemetrySummary(services_.telemetry.buffer());
        case ZolvatMCPTool::latestReceipt: {
            const auto& receipts = services_.missions.runtime().value().receipts();
            // Null says that there is no receipt yet. Returning nullopt instead would make handle
            // refuse the read.
            if (receipts.empty()) return ZolvatMCPJSONValue(nullptr);
            const MissionReceipt& receipt = receipts.back();
            // The units differ: the duration is in seconds, the two times in milliseconds. A
            // mission of 90 seconds has durationSeconds 90 and times that lie 90000 apart.
            return Object{
                {"durationSeconds", receipt.endedAt.timeIntervalSince(receipt.startedAt)},
                {"endedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(receipt.endedAt)},
                {"missionID", asciiLowercased(receipt.missionID.uuidString())},
                {"missionName", Unicode::prefixCharacters(receipt.missionName, kMaximumMCPNameCharacters)},
                {"outcome", receipt.outcome == MissionOutcome::aborted ? "aborted" : "completed"},
                {"startedAtMilliseconds", ZolvatMCPBridgeProtocol::milliseconds(receipt.startedAt)},
            };
        }
        // Mutation tools end here, which handle turns into a refusal.
        default: return std::nullopt;
    }
}

// The ID is lowercased just as in the latest receipt, so an agent can match the two as plain text.
ZolvatMCPJSONValue ZolvatMCPToolProvider::missionSummary(const Mission& mission) {
    return Object{
        {"id", asciiLowercased(mission.id.uuidString())},
        {"name", Unicode::prefixCharacters(mission.name, kMaximumMCPNameCharacters)},
        {"origin", toString(mission.origin)},
        {"state", toString(mission.state)},
    };
}

std::pair<std::string, ZolvatMCPJSONValue> ZolvatMCPToolProvider::telemetryAvailability(
    HardwareCapability capability) const {
    const auto& assessments = services_.helper.capabilities().assessments;
    auto found = assessments.find(capability);
    // A capability the manager has not assessed is reported as not offered.
    HardwareCapabilityAssessment assessment = found != assessments.end() ? found->second : HardwareCapabilityAssessment{};
    return {std::string(toString(capability)), Object{
                                                   {"availability", toString(assessment.availability)},
                                                   {"source", toString(assessment.source)},
                                                   {"validation", toString(assessment.validation)},
                                               }};
}

// Checks no approval itself: the caller must have authorized the call first, as handle does.
ZolvatMCPBridgeResult ZolvatMCPToolProvider::performMutation(const ZolvatMCPValidatedToolCall& call) {
    const auto& arguments = call.arguments.value;
    if (const auto* profile = std::get_if<ZolvatMCPToolArguments::SetEnergyProfile>(&arguments)) {
        auto energyProfile = fromString<EnergyProfile>(profile->profile);
        // A name that is no known profile is refused before anything is switched.
        if (!energyProfile) return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
        // A profile that could not be saved did not change: nothing is answered as set.
        if (services_.setEnergyProfile(*energyProfile) == UserDefaultsWrite::notSaved) {
            return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
        }
        return mutationResult("profile", profile->profile);
    }
    // From here on a stop is known to name the active mission, which is why the stop below does
    // not compare IDs again.
    if (auto refusal = stateRefusal(call)) return toolRefused(*refusal);
    if (std::holds_alternative<ZolvatMCPToolArguments::StopMission>(arguments)) {
        services_.missions.stop("mcpRequestedStop");
        return mutationResult("stopped", true);
    }
    if (const auto* start = std::get_if<ZolvatMCPToolArguments::StartMission>(&arguments)) {
        // MissionFlow::start returns something only when it refuses, so entering this branch means
        // failure. The agent is not told the reason; handle keeps the approval for a repeat.
        if (services_.missions.start(start->durationMinutes, MissionOrigin::mcp, start->name, start->keepDisplayAwake)) {
            return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
        }
        return mutationResult("started", true);
    }
    if (call.tool == ZolvatMCPTool::emergencyStop) {
        services_.missions.stop("mcpEmergencyStop");
        // Sleep prevention is released whatever was running; a shutdown the session's own dialog
        // asks about cannot be withdrawn, and the agent is told it still waits.
        Object answer{{"released", true}};
        // The key is present only while an action is pending; otherwise the answer is just
        // {"released": true}.
        if (services_.missions.hasPendingSystemAction()) answer.emplace("pendingSystemAction", true);
        return ZolvatMCPBridgeResult{ZolvatMCPBridgeResult::MutationResult{std::move(answer)}};
    }
    return toolRefused(ZolvatMCPBridgeRefusal::unavailable);
}

// Rebuilds everything derived from the two slots: the published challenge, the timer and the
// watch. It can be called at any time, also when nothing changed.
void ZolvatMCPToolProvider::republish() {
    const Date at = now();
    std::optional<ZolvatMCPMutationChallenge> emergency = emergencyApprovals_.pendingChallenge(at);
    std::optional<ZolvatMCPMutationChallenge> ordinary = approvals_.pendingChallenge(at);
    // The emergency release is the one the person must see first; the other waits its turn.
    pendingChallenge_ = emergency ? emergency : ordinary;
    // The old timer goes first, so that at most one is armed. With no challenge left none follows,
    // and isChallengeExpiryScheduled turns false.
    expiryTask_.invalidate();
    std::optional<Date> firstExpiry;
    // The timer serves the earlier of the two. With 40 seconds left for the emergency stop and 25
    // for the other, it fires after 25; that run of republish then arms it for the remaining 15.
    for (const auto& challenge : {emergency, ordinary}) {
        if (challenge && (!firstExpiry || challenge->expiresAt < *firstExpiry)) firstExpiry = challenge->expiresAt;
    }
    if (firstExpiry) {
        const double delay = std::max(0.0, firstExpiry->timeIntervalSince(at));
        std::weak_ptr<ZolvatMCPToolProvider*> weak = selfToken_;
        // Loop timers run on the continuous clock, which keeps counting while the Mac sleeps.
        expiryTask_ = services_.loop.scheduleTimer(Seconds(delay), TimerRepeat::once, [weak] {
            if (auto token = weak.lock()) (*token)->republish();
        });
    }
    watchChallengeTarget();
}

// Looks only at the ordinary slot, because slotFor never puts a mission stop in the emergency one.
void ZolvatMCPToolProvider::watchChallengeTarget() {
    const auto& waiting = approvals_.challenge;
    if (!waiting || !std::holds_alternative<ZolvatMCPToolArguments::StopMission>(waiting->call.arguments.value)) {
        targetWatch_.reset();
        return;
    }
    // An existing scope is kept and only tracks anew below, so repeated calls do not pile up
    // watches.
    if (!targetWatch_) {
        std::weak_ptr<ZolvatMCPToolProvider*> weak = selfToken_;
        // Told while the mission's state changes: the look at the challenge waits for the loop.
        targetWatch_ = std::make_unique<ObservationScope>([weak, &loop = services_.loop] {
            loop.post([weak] {
                if (auto token = weak.lock()) (*token)->dropChallengeWhoseTargetEnded();
            });
        });
    }
    // Reading the value inside track is what registers the interest in it; the value itself is not
    // needed. Each notification leads back here through dropChallengeWhoseTargetEnded and
    // republish, which renews the tracking.
    targetWatch_->track([&] { (void)services_.missions.runtime().value(); });
}

void ZolvatMCPToolProvider::dropChallengeWhoseTargetEnded() {
    const auto& waiting = approvals_.challenge;
    // Only noActiveMission drops the challenge. A waiting start that meets a running mission
    // stays, as that mission may end before the challenge expires.
    if (waiting && stateRefusal(waiting->call) == ZolvatMCPBridgeRefusal::noActiveMission) {
        // The stop's mission has ended: there is nothing left for the person to approve.
        approvals_.clear();
    }
    republish();
}

void ZolvatMCPToolProvider::setMutationRequestsEnabled(bool enabled) {
    AppState& appState = services_.appState;
    // Asking for on while the bridge is down counts as off and also empties the slots.
    appState.mcpMutationRequestsEnabled = enabled && bridgeAvailable_;
    // When the switch is on, a waiting challenge is left alone.
    if (appState.mcpMutationRequestsEnabled) return;
    approvals_.clear();
    emergencyApprovals_.clear();
    republish();
}

// Acts on the published challenge, the one the person is looking at, and finds its slot by its
// tool. Approving runs nothing yet: the mutation waits until the agent repeats its call with the
// ID.
void ZolvatMCPToolProvider::approvePending() {
    const auto pending = pendingChallenge_.value();
    if (!pending) return;
    try {
        slotFor(pending->call.tool).approve(pending->id, now());
    } catch (const std::exception&) {
        // Expired meanwhile: the slot dropped it.
    }
    republish();
}

// Rejects the challenge on display. If the emergency stop was denied while another request waits,
// republish brings that one forward.
void ZolvatMCPToolProvider::denyPending() {
    const auto pending = pendingChallenge_.value();
    if (!pending) return;
    try {
        slotFor(pending->call.tool).reject(pending->id);
    } catch (const std::exception&) {
        // Already gone from the slot.
    }
    republish();
}

}  // namespace zolvat
