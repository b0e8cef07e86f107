/*
 * Keeps a pending handoff in storable form and, after a relaunch, closes it with a receipt.
 * Encoding and decoding share one field table, and receiptAfterRelaunch chooses the ending from
 * the stored state and request hold.
 */
#include "app/sentinel/PendingSystemActionHandoff.hpp"

#include <algorithm>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// Both directions use these names, so changing one changes the stored format.
const auto kPendingHandoffFields = recordFields<PendingSystemActionHandoff>(
    field("handoff", &PendingSystemActionHandoff::handoff),
    field("requestHold", &PendingSystemActionHandoff::requestHold));
}  // namespace

SentinelSystemActionReceipt PendingSystemActionHandoff::receiptAfterRelaunch(Date now) const {
    // A copy is ended here; the stored record keeps its state. With a last transition at 10:05 and
    // a clock reading 10:00, the end is put at 10:05.
    SentinelSystemActionHandoff ended = handoff;
    // A wall clock set back since must not put the end before the handoff's last step.
    const Date endedAt = std::max(now, ended.transitionedAt);
    switch (ended.state) {
        case SentinelSystemActionHandoffState::countingDown:
        case SentinelSystemActionHandoffState::executionReady: ended.cancel(endedAt); break;
        case SentinelSystemActionHandoffState::executionRequested: {
            // Not known to have reached a session's dialog: a shutdown asked for may have.
            const bool maybeWithTheSession =
                requestHold ? *requestHold == SentinelSystemActionRequestHold::sessionDialog
                            : ended.action == SentinelAction::requestShutdown;
            // Without a stored hold the action decides: a shutdown ends as confirmationTimedOut, a
            // sleep as confirmationInterrupted.
            ended.fail(maybeWithTheSession ? SentinelSystemActionFailure::confirmationTimedOut
                                           : SentinelSystemActionFailure::confirmationInterrupted,
                       endedAt);
            break;
        }
        // Already ended, so its own state and time go into the receipt and endedAt is unused.
        case SentinelSystemActionHandoffState::cancelled:
        case SentinelSystemActionHandoffState::confirmed:
        case SentinelSystemActionHandoffState::failed: break;
    }
    return SentinelSystemActionReceiptBuilder::build(ended, std::nullopt);
}

void Coding<PendingSystemActionHandoff>::encode(Encoder& encoder, const PendingSystemActionHandoff& value) {
    kPendingHandoffFields.encode(encoder, value);
}

PendingSystemActionHandoff Coding<PendingSystemActionHandoff>::decode(const Decoder& decoder) {
    return kPendingHandoffFields.decode(decoder);
}

}  // namespace zolvat
