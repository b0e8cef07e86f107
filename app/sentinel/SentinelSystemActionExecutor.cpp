#include "app/sentinel/SentinelSystemActionExecutor.hpp"

#include <array>
#include <string_view>

#include "base/EnumText.hpp"

namespace zolvat {

void SentinelSystemActionExecutor::execute(const SentinelSystemActionExecutionRequest& request,
                                           RefusedLater refusedLater) {
    using Case = SentinelSystemActionExecutionError::Case;
    switch (request.action) {
        case SentinelAction::sleepSystem:
            if (!power_.requestSystemSleep()) throw SentinelSystemActionExecutionError(Case::sleepRefused);
            return;
        case SentinelAction::requestShutdown:
            if (!power_.requestShutdownConfirmation(shutdownRequestTimeoutSeconds, std::move(refusedLater))) {
                throw SentinelSystemActionExecutionError(Case::shutdownRequestFailed);
            }
            return;
        case SentinelAction::finishMission:
        case SentinelAction::finishMissionAndNotify: break;
    }
    throw SentinelSystemActionExecutionError(Case::unsupportedAction);
}

}  // namespace zolvat
