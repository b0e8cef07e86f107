/*
 * Posts desktop notices for a system action's countdown and for a sentinel's end, and lets the
 * countdown notice cancel the action. A change in the session or the handoff posts follow() to the
 * main loop, which compares both with what was last shown. shownCountdown_ names the countdown
 * notice now up, and seenReceipt_ the last receipt handled, so repeated changes add no second
 * notice. Button presses return over the same loop to cancelCountdown.
 */
#include "app/sentinel/SentinelDesktopNotices.hpp"

#include "app/sentinel/MissionSentinelDraftCard.hpp"
#include "app/sentinel/SentinelSystemActionHandoffRunner.hpp"
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"
#include "base/LocalizedStrings.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

namespace {

bool isCountingDown(SentinelSystemActionHandoffState state) {
    return state == SentinelSystemActionHandoffState::countingDown ||
           state == SentinelSystemActionHandoffState::executionReady;
}

// Ends that another notice tells already: a verified sleep or shutdown (its countdown), a
// verified completion that notifies (its own notice); and the person's own stop, made where the
// person is.
bool isToldElsewhere(const SentinelReceipt& receipt) {
    // A verified sleep gives true and stays silent here; a sleep that ended unverified gives false
    // and is announced, unless the summary says the user stopped it.
    if (receipt.outcome == SentinelReceiptOutcome::verified) {
        return isSensitive(receipt.requestedAction) ||
               receipt.requestedAction == SentinelAction::finishMissionAndNotify;
    }
    return receipt.summary == "userRequestedStop";
}

}  // namespace

SentinelDesktopNotices::SentinelDesktopNotices(MainLoop& loop, platform::UserNotificationCenter& notifications,
                                               const Observable<std::optional<SentinelMonitoringSession>>& session,
                                               SentinelSystemActionHandoffRunner& handoff)
    : loop_(loop),
      notifications_(notifications),
      session_(session),
      handoff_(handoff),
      selfToken_(std::make_shared<SentinelDesktopNotices*>(this)) {
    // Posted tasks can outlive this object, so they hold only a weak pointer and do nothing once
    // it has expired.
    std::weak_ptr<SentinelDesktopNotices*> weak = selfToken_;
    watch_ = std::make_unique<ObservationScope>([weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) (*self)->follow();
        });
    });
    // A sentinel that ended before the notices began is not told again.
    watch_->track([&] {
        // Both observables are read inside track, the handoff's value only for that purpose, so
        // that a change in either one leads to follow().
        if (const auto& current = session_.value(); current && current->receipt()) seenReceipt_ = current->receipt()->id;
        (void)handoff_.coordinator().value();
    });
    responseObservation_ = notifications_.addResponseObserver(
        [weak, &loop](const platform::UserNotificationResponse& response) {
            const auto* invoked = std::get_if<platform::UserNotificationResponse::ActionInvoked>(&response.event);
            if (invoked == nullptr || invoked->actionIdentifier != kCancelActionIdentifier) return;
            // The identifier is copied because the task runs after the response reference may have
            // gone.
            loop.post([weak, identifier = response.identifier] {
                if (auto self = weak.lock()) (*self)->cancelCountdown(identifier);
            });
        });
}

SentinelDesktopNotices::~SentinelDesktopNotices() {
    // Dropping the token first makes tasks still queued on the loop find nothing to call.
    selfToken_.reset();
    notifications_.removeResponseObserver(responseObservation_);
}

// The response observer stays until destruction, but with shownCountdown_ empty a late button
// press matches nothing.
void SentinelDesktopNotices::stop() {
    watch_.reset();
    if (shownCountdown_) notifications_.withdraw(*shownCountdown_);
    shownCountdown_ = std::nullopt;
}

void SentinelDesktopNotices::follow() {
    // A follow() posted before stop() may still run after it and must not put a notice back up.
    if (!watch_) return;
    watch_->track([&] {
        followHandoff();
        followSession();
    });
}

std::string SentinelDesktopNotices::countdownIdentifier(const UUID& handoffID) {
    return "sentinel-system-action." + handoffID.uuidString();
}

void SentinelDesktopNotices::followHandoff() {
    const auto& coordinator = handoff_.coordinator().value();
    std::optional<std::string> counting;
    if (coordinator && isCountingDown(coordinator->state())) counting = countdownIdentifier(coordinator->handoff().id);
    // Moving from countingDown to executionReady keeps the same identifier, so the notice stays up
    // untouched. Once the handoff leaves both states, counting is empty and the notice is
    // withdrawn with none to replace it.
    if (counting == shownCountdown_) return;
    if (shownCountdown_) notifications_.withdraw(*shownCountdown_);
    shownCountdown_ = counting;
    if (!counting) return;

    // Reached only with counting set, which requires a coordinator, so the dereference holds.
    const SentinelSystemActionHandoff& handoff = coordinator->handoff();
    // Taking createdAt as the present gives the whole countdown, not what is left of it; the text
    // is written once per handoff and does not tick down.
    const auto seconds = SentinelSystemActionHandoffView::remainingCountdownSeconds(handoff, handoff.createdAt);
    const bool sleeps = handoff.action == SentinelAction::sleepSystem;
    std::string body = localizedFormat(sleeps ? "The Mac goes to sleep in %@ s for the finished sentinel."
                                              : "The Mac shuts down in %@ s for the finished sentinel.",
                                       {std::to_string(seconds)});
    if (const auto& session = session_.value()) body = session->plan().title + "\n" + body;
    notifications_.add({*counting, localizedString("System action countdown"), std::move(body), true, "",
                        {{kCancelActionIdentifier, localizedString("Cancel system action")}}});
}

void SentinelDesktopNotices::followSession() {
    const auto& session = session_.value();
    if (!session || !session->receipt() || session->receipt()->id == seenReceipt_) return;
    // Marked as seen before the filter below, so a receipt told elsewhere is not examined again at
    // the next change.
    seenReceipt_ = session->receipt()->id;
    if (isToldElsewhere(*session->receipt())) return;
    notifications_.add({session->plan().id.uuidString(), MissionSentinelDraftCard::sentinelStatusText(*session),
                        session->plan().title, true});
}

void SentinelDesktopNotices::cancelCountdown(const std::string& identifier) {
    // A button on an earlier handoff's notice carries another identifier and so cannot cancel the
    // current countdown.
    if (identifier != shownCountdown_) return;
    handoff_.cancelPending();
}

}  // namespace zolvat
