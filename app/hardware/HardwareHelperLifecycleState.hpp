/*
 * Gives the suite, its campaigns and the guardian test small value types that can be copied and
 * compared. Where a state carries data, a variant alternative holds it, so a build or an error
 * text exists only while its state does; the sleep/wake campaign instead pairs a phase with a
 * continuity that counts in one phase. Code elsewhere makes values through the static factories,
 * asks for the current case with is or as, and gets the text to show from label.
 */
#pragma once

// The states of the secure hardware suite and its campaigns, each with the one-line label the
// menu bar, the cockpit and the thermal settings show.

#include <string>
#include <variant>

#include "core/fan/FanGuardianEnvelopes.hpp"
#include "core/qualification/HardwareSleepWakeProof.hpp"

namespace zolvat {

struct HardwareHelperLifecycleState {
    struct Healthy {
        // The build the helper gave in its health reply, set once the whole health check has
        // passed.
        std::string build;
        bool operator==(const Healthy&) const = default;
    };
    struct Failed {
        // Already localized text, ready to be shown as it is.
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct UnavailableInBuild {
        // An alternative without data still needs ==, since comparing the outer struct compares
        // the variant and so its alternatives.
        bool operator==(const UnavailableInBuild&) const = default;
    };
    struct NotInstalled {
        bool operator==(const NotInstalled&) const = default;
    };
    struct ApprovalRequired {
        bool operator==(const ApprovalRequired&) const = default;
    };
    struct Enabled {
        bool operator==(const Enabled&) const = default;
    };

    // The initializer matters because a variant otherwise starts as its first alternative, which
    // here would be Healthy with an empty build.
    std::variant<Healthy, Failed, UnavailableInBuild, NotInstalled, ApprovalRequired, Enabled> value = UnavailableInBuild{};

    static HardwareHelperLifecycleState healthy(std::string build) { return {Healthy{std::move(build)}}; }
    static HardwareHelperLifecycleState failed(std::string message) { return {Failed{std::move(message)}}; }
    static HardwareHelperLifecycleState unavailableInBuild() { return {UnavailableInBuild{}}; }
    static HardwareHelperLifecycleState notInstalled() { return {NotInstalled{}}; }
    static HardwareHelperLifecycleState approvalRequired() { return {ApprovalRequired{}}; }
    static HardwareHelperLifecycleState enabled() { return {Enabled{}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const {
        // Null when another state is current. The pointer leads into this object, so it must not
        // be kept past a change of the state.
        return std::get_if<Case>(&value);
    }

    std::string label() const;

    bool operator==(const HardwareHelperLifecycleState&) const = default;
};

// A suite action that changed nothing, and why: the administrator's authorisation was not given, or
// an install failed and undid what it had written, so the suite is as it was before.
struct HardwareSuiteUnmadeChange {
    enum class Cause { notAuthorised, failedAndUndone };
    Cause cause = Cause::notAuthorised;
    std::string explanation;
    bool operator==(const HardwareSuiteUnmadeChange&) const = default;
};

enum class HardwareHelperRestartCampaignState { idle, refreshing, restarting, verifying, passed, failed };
std::string label(HardwareHelperRestartCampaignState state);

struct HardwareSleepWakeCampaignState {
    enum class Phase { passed, idle, arming, armed, sleeping, verifying, failed };
    Phase phase = Phase::idle;
    // Meaningful only when passed.
    HardwareSleepWakeServiceContinuity continuity = HardwareSleepWakeServiceContinuity::unchanged;

    static HardwareSleepWakeCampaignState passed(HardwareSleepWakeServiceContinuity continuity) {
        return {Phase::passed, continuity};
    }
    // Meant for the phases other than passed, since continuity is fixed to unchanged here; a
    // passed campaign gets its real continuity through passed.
    static HardwareSleepWakeCampaignState of(Phase phase) { return {phase, HardwareSleepWakeServiceContinuity::unchanged}; }

    std::string label() const;

    bool operator==(const HardwareSleepWakeCampaignState& other) const {
        // Continuity counts only between two passed states: failed with unchanged equals failed
        // with suiteRelaunched, but passed with unchanged differs from passed with
        // helperRelaunched.
        return phase == other.phase && (phase != Phase::passed || continuity == other.continuity);
    }
};

struct GuardianRecoveryShapeTestState {
    struct Verified {
        FanGuardianRecoveryShapeEvidence evidence;
        bool operator==(const Verified&) const = default;
    };
    struct NotRun {
        bool operator==(const NotRun&) const = default;
    };
    struct Testing {
        bool operator==(const Testing&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    // Named explicitly for the same reason as in the lifecycle state: the first alternative is
    // Verified, which must not be the state before a test has run.
    std::variant<Verified, NotRun, Testing, Unavailable> value = NotRun{};

    static GuardianRecoveryShapeTestState verified(FanGuardianRecoveryShapeEvidence evidence) {
        return {Verified{std::move(evidence)}};
    }
    static GuardianRecoveryShapeTestState notRun() { return {NotRun{}}; }
    static GuardianRecoveryShapeTestState testing() { return {Testing{}}; }
    static GuardianRecoveryShapeTestState unavailable() { return {Unavailable{}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    std::string label() const;

    bool operator==(const GuardianRecoveryShapeTestState&) const = default;
};

// Worked out from the last guardian evidence and a given time, so it can turn to evidenceExpired
// without any new reply.
enum class FanGuardianConnectionStatus {
    notConnected,
    evidenceExpired,
    noRecoveryProfile,
    recoveryProbeUnavailable,
    systemIdentityUnavailable,
    systemIdentityChanged,
    recoveryKeysRejected,
    recoveryCandidateQualified,
    crashRecoveryReady,
    unsafeLockActive,
};
std::string label(FanGuardianConnectionStatus status);

}  // namespace zolvat
