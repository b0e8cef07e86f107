/*
 * Answers a paired companion on the controller's behalf: builds a status from the active mission,
 * battery and pending approvals, condenses recent receipts, and carries out display wakes and
 * emergency stops. The constructor registers these answers as callbacks with the companion
 * service, which then drives everything here. Mission and receipt summaries share the name
 * shortening and the conversion of dates to whole milliseconds. A record that the companion's
 * model refuses is dropped by itself, while other exceptions pass to the service.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/companion/ZolvatCompanionRequestHandler.hpp"

#include "app/AppState.hpp"
#include "app/MissionFlow.hpp"
#include "app/companion/CompanionServing.hpp"
#include "app/monitors/BatteryMonitoring.hpp"
#include "base/Unicode.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionPacketAdmission.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"

namespace zolvat {

namespace {

// Counted in UTF-8 bytes, not characters, so a name in a non-Latin script reaches it with fewer
// characters.
constexpr std::size_t kMaximumCompanionNameBytes = 120;
constexpr std::size_t kMaximumCompanionReceipts = 20;
constexpr const char* kDisplayWakeActivityName = "Zolvat: User-approved companion display wake";

// Rounds to the nearest millisecond instead of truncating: 1.2346 s becomes 1235, not 1234.
std::int64_t milliseconds(Date date) { return std::llround(date.timeIntervalSince1970() * 1000.0); }

// The longest prefix of whole characters that fits in the byte limit, without surrounding white
// space, which the companion refuses: names kept from before titles were trimmed, and a cut that
// ends on a space.
std::string fittingName(const std::string& name) {
    std::string trimmed = Unicode::trimmingWhitespacesAndNewlines(name);
    if (trimmed.size() <= kMaximumCompanionNameBytes) return trimmed;
    std::string fitting;
    // Grows the prefix one whole character at a time, so a multi-byte character is never split.
    // With 119 ASCII letters followed by a 4-byte emoji, the next prefix would take 123 bytes, so
    // the 119 letters are returned. A first character that alone exceeds the limit gives an empty
    // name.
    for (std::size_t count = 1;; ++count) {
        std::string longer = Unicode::prefixCharacters(trimmed, count);
        if (longer.size() > kMaximumCompanionNameBytes || longer.size() == fitting.size()) {
            return Unicode::trimmingWhitespacesAndNewlines(fitting);
        }
        fitting = std::move(longer);
    }
}

}  // namespace

ZolvatCompanionRequestHandler::ZolvatCompanionRequestHandler(ZolvatCompanionRequestHandlerServices services)
    : services_(services),
      selfToken_(std::make_shared<ZolvatCompanionRequestHandler*>(this)) {
    // The token holds only a pointer back to this object, so locking it tells whether the handler
    // still exists but does not keep it alive. The callbacks must therefore run on the thread that
    // destroys the handler.
    std::weak_ptr<ZolvatCompanionRequestHandler*> weak = selfToken_;
    auto lock = [](const std::weak_ptr<ZolvatCompanionRequestHandler*>& held) {
        auto token = held.lock();
        return token ? *token : nullptr;
    };
    // Once the handler is gone, the two providers throw, having no answer to give, while the
    // request callback returns false, meaning that nothing was carried out.
    services_.service.setHandlers(
        {[weak, lock] {
             auto* self = lock(weak);
             if (!self) throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidPacket);
             return self->status();
         },
         [weak, lock] {
             auto* self = lock(weak);
             if (!self) throw ZolvatCompanionCryptoError(ZolvatCompanionCryptoError::Case::invalidPacket);
             return self->recentReceipts();
         },
         [weak, lock](const ZolvatCompanionMessage& message) {
             auto* self = lock(weak);
             return self != nullptr && self->handleMissionRequest(message);
         }});
}

ZolvatCompanionRequestHandler::~ZolvatCompanionRequestHandler() {
    // The service's callbacks find the handler gone from here on.
    selfToken_.reset();
}

ZolvatCompanionStatus ZolvatCompanionRequestHandler::status() {
    // Raising the counter past its maximum would wrap it to 0 and repeat sequence numbers already
    // used.
    if (statusSequence_ == std::numeric_limits<std::uint64_t>::max()) {
        throw ZolvatCompanionReplayError(ZolvatCompanionReplayError::Case::invalidSequence);
    }
    // Raised before the rest is gathered, so a status that fails later still uses up its number:
    // the sequence can have gaps but no repeats.
    statusSequence_ += 1;
    std::int64_t generatedAt = milliseconds(services_.clock.now());
    std::optional<ZolvatCompanionMissionSummary> summary;
    if (auto mission = services_.missions.activeMission()) {
        // One unsummarisable record must not cost the companion its whole status, and its session.
        try {
            summary = missionSummary(*mission, generatedAt);
        } catch (const ZolvatCompanionModelError&) {
        }
    }
    std::optional<std::int64_t> batteryPercent;
    const BatteryMonitoring& battery = services_.battery;
    if (battery.isBatteryAvailable()) batteryPercent = battery.batteryLevel();
    // Each source counts as at most one, so the sum runs from 0 to 3; a waiting MCP mutation
    // together with a waiting display wake gives 2.
    std::int64_t pendingApprovals = (services_.pendingMCPMutationChallenge.value() ? 1 : 0) +
                                    (services_.missions.hasPendingSystemAction() ? 1 : 0) + (services_.service.hasPendingRequest() ? 1 : 0);
    return ZolvatCompanionStatus::make(statusSequence_, generatedAt, std::move(summary),
                                       std::string(toString(AppState::energyProfile(services_.defaults))),
                                       battery.isOnBattery(), batteryPercent, pendingApprovals);
}

ZolvatCompanionMissionSummary ZolvatCompanionRequestHandler::missionSummary(const Mission& mission,
                                                                           std::int64_t generatedAtMilliseconds) {
    std::int64_t startedAt = milliseconds(mission.startedAt.value_or(mission.createdAt));
    // A mission without a lease reports its start time as the expiry.
    std::int64_t leaseExpiresAt = mission.lease ? milliseconds(mission.lease->expiresAt) : startedAt;
    auto progress = ZolvatCompanionProgress::make(ZolvatCompanionProgressKind::activityOnly, std::nullopt, std::nullopt,
                                                  generatedAtMilliseconds);
    return ZolvatCompanionMissionSummary::make(mission.id, fittingName(mission.name), std::string(toString(mission.state)),
                                               startedAt, leaseExpiresAt, progress);
}

std::vector<ZolvatCompanionReceiptSummary> ZolvatCompanionRequestHandler::recentReceipts() const {
    const auto& receipts = services_.missions.runtime().value().receipts();
    std::vector<ZolvatCompanionReceiptSummary> summaries;
    const std::size_t count = std::min(receipts.size(), kMaximumCompanionReceipts);
    // With 25 receipts this reads indices 24 down to 5. With none, the loop body never runs, so
    // the unsigned subtraction cannot wrap. A skipped receipt is not replaced by an older one, so
    // the list can hold fewer than 20.
    for (std::size_t newest = 0; newest < count; ++newest) {
        try {
            summaries.push_back(receiptSummary(receipts[receipts.size() - 1 - newest]));
        } catch (const ZolvatCompanionModelError&) {
            // Left out: one bad receipt must not hide the others, or end the session that asked.
        }
    }
    return summaries;
}

ZolvatCompanionReceiptSummary ZolvatCompanionRequestHandler::receiptSummary(const MissionReceipt& receipt) {
    return ZolvatCompanionReceiptSummary::make(receipt.id, receipt.missionID, fittingName(receipt.missionName),
                                               receipt.outcome == MissionOutcome::aborted ? "aborted" : "completed",
                                               milliseconds(receipt.startedAt), milliseconds(receipt.endedAt));
}

bool ZolvatCompanionRequestHandler::handleMissionRequest(const ZolvatCompanionMessage& message) {
    auto mission = services_.missions.activeMission();
    if (const auto* wake = std::get_if<ZolvatCompanionMessage::RequestDisplayWake>(&message.value)) {
        // Checked again here because the wake waited for the user, and the mission it names may
        // have ended or been replaced meanwhile.
        if (!mission || mission->id != wake->missionID) return false;
        auto assertion = services_.powerAssertions.declareUserActivity(kDisplayWakeActivityName, platform::UserActivityType::remote);
        if (!assertion) return false;
        // An empty result above means failure, whereas an identifier of 0 is a success that leaves
        // nothing to release. Any other identifier is released at once, so no assertion stays held
        // after the wake.
        if (*assertion != 0) services_.powerAssertions.releaseAssertion(*assertion);
        return true;
    }
    if (const auto* stop = std::get_if<ZolvatCompanionMessage::RequestEmergencyStop>(&message.value)) {
        if (!mission || mission->id != stop->missionID) return false;
        services_.missions.stop("companionEmergencyStop");
        return true;
    }
    return false;
}

}  // namespace zolvat
