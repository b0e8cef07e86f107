#pragma once

// The guardian's scheduler: one evaluation at a time (observe, admit, reconcile) on start, on
// each controller heartbeat and on its own timer, armed for the moment the last reconciliation
// asked to be looked at again. It knows neither the hardware nor the journal.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "base/MainLoop.hpp"
#include "core/fan/FanRecoveryGuardianCoordinator.hpp"
#include "core/fan/FanRecoveryObservationAdmission.hpp"

namespace zolvat {

struct FanRecoveryGuardianRuntimeState {
    struct AdmissionRefused {
        FanRecoveryObservationAdmissionReason reason;
        bool operator==(const AdmissionRefused&) const = default;
    };
    struct Reconciled {
        FanRecoveryGuardianReconciliation reconciliation;
        bool operator==(const Reconciled&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct ReadQualifiedNoAuthority {
        bool operator==(const ReadQualifiedNoAuthority&) const = default;
    };

    std::variant<AdmissionRefused, Reconciled, Stopped, ReadQualifiedNoAuthority> value = Stopped{};

    static FanRecoveryGuardianRuntimeState admissionRefused(FanRecoveryObservationAdmissionReason reason) {
        return {AdmissionRefused{reason}};
    }
    static FanRecoveryGuardianRuntimeState reconciled(FanRecoveryGuardianReconciliation reconciliation) {
        return {Reconciled{std::move(reconciliation)}};
    }
    static FanRecoveryGuardianRuntimeState stopped() { return {Stopped{}}; }
    static FanRecoveryGuardianRuntimeState readQualifiedNoAuthority() { return {ReadQualifiedNoAuthority{}}; }

    bool operator==(const FanRecoveryGuardianRuntimeState&) const = default;
};

// Lives on the main loop: every operation and the timer run on the loop's thread.
class FanRecoveryGuardianRuntime {
public:
    using ObservationProvider = std::function<FanRecoveryObservationAdmission(
        const std::optional<AuthenticatedFanControllerHeartbeat>& heartbeat, Date now)>;
    using Reconciler = std::function<FanRecoveryGuardianReconciliation(const FanRecoveryGuardianObservation&)>;

    FanRecoveryGuardianRuntime(ObservationProvider observationProvider, Reconciler reconciler,
                               std::function<Date()> clock, bool automaticScheduling, MainLoop& loop);
    FanRecoveryGuardianRuntime(const FanRecoveryGuardianRuntime&) = delete;
    FanRecoveryGuardianRuntime& operator=(const FanRecoveryGuardianRuntime&) = delete;

    FanRecoveryGuardianRuntimeState start();
    // Dropped while stopped; otherwise kept and evaluated at once.
    FanRecoveryGuardianRuntimeState receiveHeartbeat(const AuthenticatedFanControllerHeartbeat& heartbeat);
    // Evaluates when `now` has reached `nextEvaluationAt`; otherwise returns the state unchanged.
    FanRecoveryGuardianRuntimeState evaluateIfDue(Date now);
    void stop();

    const FanRecoveryGuardianRuntimeState& state() const { return state_; }
    const std::optional<Date>& nextEvaluationAt() const { return nextEvaluationAt_; }

private:
    FanRecoveryGuardianRuntimeState runEvaluation(Date now);
    void schedule(const FanRecoveryGuardianRuntimeState& state, Date now);
    void cancelTimer();

    ObservationProvider observationProvider_;
    Reconciler reconciler_;
    std::function<Date()> clock_;
    bool automaticScheduling_;
    MainLoop& loop_;
    Timer timer_;
    std::uint64_t timerGeneration_ = 0;
    std::optional<AuthenticatedFanControllerHeartbeat> heartbeat_;
    bool running_ = false;
    FanRecoveryGuardianRuntimeState state_;
    std::optional<Date> nextEvaluationAt_;
};

}  // namespace zolvat
