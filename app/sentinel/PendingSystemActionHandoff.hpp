#pragma once

#include <optional>

#include "app/sentinel/SentinelSystemActionExecutor.hpp"
#include "core/sentinel/SentinelSystemActionHandoff.hpp"
#include "core/sentinel/SentinelSystemActionReceipt.hpp"

namespace zolvat {

// What is kept on disk of a handoff while it is pending, so that a program that died before it
// ended (killed, crashed) leaves the next launch enough to end it with its receipt.
struct PendingSystemActionHandoff {
    SentinelSystemActionHandoff handoff;
    // Known once the system accepted the request; absent before, also while it is being asked.
    std::optional<SentinelSystemActionRequestHold> requestHold;

    // The receipt of the handoff ended at `now` by the program's death: nothing was requested in
    // the countdown, and our own confirmation went with the program; a session's dialog, whose
    // answer nobody saw, is only known not to have been confirmed.
    SentinelSystemActionReceipt receiptAfterRelaunch(Date now) const;

    bool operator==(const PendingSystemActionHandoff&) const = default;
};

ZOLVAT_DECLARE_CODING(PendingSystemActionHandoff)

}  // namespace zolvat
