#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionStatus.hpp"
#include "base/Clock.hpp"
#include "base/Observable.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "core/missions/Mission.hpp"
#include "core/missions/MissionReceipt.hpp"
#include "platform/PowerAssertionService.hpp"

namespace zolvat {

class BatteryMonitoring;
class CompanionServing;
class MissionFlow;
class UserDefaults;

// What the handler answers from and acts on; it owns none of it.
struct ZolvatCompanionRequestHandlerServices {
    const Clock& clock;
    // The active mission, the receipts, the pending system action and the emergency stop.
    MissionFlow& missions;
    const BatteryMonitoring& battery;
    const UserDefaults& defaults;
    // An MCP mutation waiting for the user counts as a pending approval.
    const Observable<std::optional<ZolvatMCPMutationChallenge>>& pendingMCPMutationChallenge;
    CompanionServing& service;
    platform::PowerAssertionService& powerAssertions;
};

// The controller's answers to a paired companion: its status, the recent receipts, and the
// requests the companion service hands over (a user-approved display wake, an emergency stop).
class ZolvatCompanionRequestHandler {
public:
    // Hands `service` its three callbacks, each holding the handler weakly.
    explicit ZolvatCompanionRequestHandler(ZolvatCompanionRequestHandlerServices services);
    ~ZolvatCompanionRequestHandler();
    ZolvatCompanionRequestHandler(const ZolvatCompanionRequestHandler&) = delete;
    ZolvatCompanionRequestHandler& operator=(const ZolvatCompanionRequestHandler&) = delete;

    // Raised by one for every status the companion receives; starts at 0 with every run.
    std::uint64_t statusSequence() const { return statusSequence_; }
    // Test-only: the counter's end is out of reach of real runs.
    void setStatusSequenceForTesting(std::uint64_t sequence) { statusSequence_ = sequence; }

    // The status provider: invalidSequence once the counter cannot be raised. An active mission
    // that cannot be summarised leaves the status without a mission rather than failing it.
    ZolvatCompanionStatus status();
    // The newest 20 receipts, newest first, without those that cannot be summarised.
    std::vector<ZolvatCompanionReceiptSummary> recentReceipts() const;
    // A user-approved display wake or an emergency stop for the active mission; false for any
    // other message or mission.
    bool handleMissionRequest(const ZolvatCompanionMessage& message);
    static ZolvatCompanionMissionSummary missionSummary(const Mission& mission, std::int64_t generatedAtMilliseconds);
    static ZolvatCompanionReceiptSummary receiptSummary(const MissionReceipt& receipt);

private:
    ZolvatCompanionRequestHandlerServices services_;
    std::shared_ptr<ZolvatCompanionRequestHandler*> selfToken_;
    std::uint64_t statusSequence_ = 0;
};

}  // namespace zolvat
