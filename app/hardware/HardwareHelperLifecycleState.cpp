/*
 * Chooses one localized line for a state's current value. States held in a variant go through
 * std::visit with an overload per alternative, while enum states go through a switch that returns
 * from its cases and has an empty string behind it. The functions read the state and change
 * nothing, so a caller can ask for a label again whenever the state changes.
 */
#include "app/hardware/HardwareHelperLifecycleState.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

std::string HardwareHelperLifecycleState::label() const {
    // std::visit needs an overload for each alternative of the variant, so a state added without a
    // label here does not compile.
    struct Labels {
        std::string operator()(const Healthy& healthy) const {
            return localizedFormat("Connected securely · build %@", {healthy.build});
        }
        // The message stored in Failed is left out of this short line; a caller that wants the
        // reason reads it through as<Failed>().
        std::string operator()(const Failed&) const { return localizedString("Needs attention"); }
        std::string operator()(const UnavailableInBuild&) const { return localizedString("Not included in this build"); }
        std::string operator()(const NotInstalled&) const { return localizedString("Not installed"); }
        std::string operator()(const ApprovalRequired&) const { return localizedString("Approval required"); }
        std::string operator()(const Enabled&) const {
            return localizedString("Registered · checking secure channel");
        }
    };
    return std::visit(Labels{}, value);
}

std::string label(HardwareHelperRestartCampaignState state) {
    using State = HardwareHelperRestartCampaignState;
    switch (state) {
        case State::idle: return localizedString("Not run");
        case State::refreshing: return localizedString("Refreshing signed handshakes…");
        case State::restarting: return localizedString("Restarting only the helper…");
        case State::verifying: return localizedString("Verifying exact service identities…");
        case State::passed: return localizedString("Passed · only the helper relaunched");
        case State::failed: return localizedString("Rejected · exact restart evidence was incomplete");
    }
    // Reached only by a value outside the listed enumerators. With no default branch in the
    // switch, a compiler that warns about unhandled enumerators can point to a state added without
    // a text.
    return {};
}

std::string HardwareSleepWakeCampaignState::label() const {
    // The phase decides first, and continuity is read for a passed campaign alone, because it has
    // no meaning in the other phases.
    switch (phase) {
        case Phase::passed:
            switch (continuity) {
                case HardwareSleepWakeServiceContinuity::unchanged:
                    return localizedString("Passed · both service instances continued");
                case HardwareSleepWakeServiceContinuity::helperRelaunched:
                    return localizedString("Passed · helper relaunched securely");
                case HardwareSleepWakeServiceContinuity::guardianRelaunched:
                    return localizedString("Passed · guardian relaunched securely");
                case HardwareSleepWakeServiceContinuity::suiteRelaunched:
                    return localizedString("Passed · secure suite relaunched");
            }
            // Without this break, a continuity value that matches no case would run on into the
            // idle text; with it, the result is the empty string below.
            break;
        case Phase::idle: return localizedString("Not armed");
        case Phase::arming: return localizedString("Refreshing signed handshakes…");
        // The 30 seconds are part of the text itself and not filled in from the campaign, so a
        // change of that time must be made here by hand.
        case Phase::armed: return localizedString("Armed · put the Mac to sleep within 30 seconds");
        case Phase::sleeping: return localizedString("Sleep event captured · waiting for wake");
        case Phase::verifying: return localizedString("Wake captured · verifying both services");
        case Phase::failed: return localizedString("Rejected · fresh signed evidence was incomplete");
    }
    return {};
}

std::string GuardianRecoveryShapeTestState::label() const {
    struct Labels {
        // The evidence held by Verified does not appear in the label, so two different verified
        // results read the same.
        std::string operator()(const Verified&) const { return localizedString("Verified read-only · no control"); }
        std::string operator()(const NotRun&) const { return localizedString("Not run"); }
        std::string operator()(const Testing&) const { return localizedString("Reading recovery shape…"); }
        std::string operator()(const Unavailable&) const { return localizedString("Unavailable or rejected"); }
    };
    return std::visit(Labels{}, value);
}

std::string label(FanGuardianConnectionStatus status) {
    using Status = FanGuardianConnectionStatus;
    // The first two texts stand for a guardian without current evidence. The others describe what
    // a guardian with verified, recent evidence reported, as guardianStatus works it out.
    switch (status) {
        case Status::notConnected: return localizedString("Not connected");
        case Status::evidenceExpired: return localizedString("Evidence expired");
        case Status::noRecoveryProfile: return localizedString("Connected · no recovery profile for this Mac");
        case Status::recoveryProbeUnavailable: return localizedString("Connected · recovery probe unavailable");
        case Status::systemIdentityUnavailable: return localizedString("Connected · system identity unavailable");
        case Status::systemIdentityChanged:
            return localizedString("Connected · system identity changed during qualification");
        case Status::recoveryKeysRejected: return localizedString("Connected · recovery keys rejected");
        case Status::recoveryCandidateQualified: return localizedString("Recovery candidate qualified read-only");
        case Status::crashRecoveryReady: return localizedString("Crash recovery ready");
        case Status::unsafeLockActive: return localizedString("Unsafe lock active");
    }
    return {};
}

}  // namespace zolvat
