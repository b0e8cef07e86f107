/*
 * Passes a sleep or shutdown request to the power control and tells the caller where the accepted
 * request waits. A refusal leaves as a thrown error case, so a normal return means that the
 * request was taken.
 */
#include "app/sentinel/SentinelSystemActionExecutor.hpp"

#include <array>
#include <string_view>

#include "base/EnumText.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 3> kRequestHoldNames{"sentToTheSystem", "ownConfirmation", "sessionDialog"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelSystemActionRequestHold, kRequestHoldNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelSystemActionRequestHold)

SentinelSystemActionRequestHold SentinelSystemActionExecutor::execute(const SentinelSystemActionExecutionRequest& request,
                                                                      RefusedLater refusedLater) {
    using Case = SentinelSystemActionExecutionError::Case;
    using Shown = platform::SystemPowerControl::ShutdownConfirmation;
    // Tested before the action is looked at, so an unsupported action in an inactive session is
    // reported as sessionNotActive, not as unsupportedAction.
    if (!workspace_.isSessionActive()) throw SentinelSystemActionExecutionError(Case::sessionNotActive);
    switch (request.action) {
        case SentinelAction::sleepSystem:
            // The refusedLater callback is not handed on here: once sleep is accepted, no later
            // refusal is reported.
            if (!power_.requestSystemSleep()) throw SentinelSystemActionExecutionError(Case::sleepRefused);
            return SentinelSystemActionRequestHold::sentToTheSystem;
        case SentinelAction::requestShutdown:
            switch (power_.requestShutdownConfirmation(shutdownRequestTimeoutSeconds, std::move(refusedLater))) {
                case Shown::notShown: throw SentinelSystemActionExecutionError(Case::shutdownRequestFailed);
                case Shown::sessionDialog: return SentinelSystemActionRequestHold::sessionDialog;
                case Shown::ownConfirmation: return SentinelSystemActionRequestHold::ownConfirmation;
            }
            break;
        // Neither asks anything of the power control; both reach the throw at the end.
        case SentinelAction::finishMission:
        case SentinelAction::finishMissionAndNotify: break;
    }
    throw SentinelSystemActionExecutionError(Case::unsupportedAction);
}

}  // namespace zolvat
