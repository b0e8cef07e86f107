// The helper restart campaign: proof that the helper daemon comes back as a new instance of this
// release within two minutes while the guardian keeps running.

#include "app/hardware/HardwareHelperManager.hpp"
#include "platform/ServiceManager.hpp"

namespace zolvat {

namespace {

// Seconds between two attempts to see the restarted helper. The wait begins when an attempt has
// come back without a valid proof, so attempts do not overlap.
constexpr double retryInterval = 2;

}  // namespace

// Requires a qualified session and two identified services, so that there is a known instance to
// compare with. The states idle, passed and failed do not block, which lets a finished campaign be
// repeated.
bool HardwareHelperManager::canStartHelperRestartCampaign() const {
    using State = HardwareHelperRestartCampaignState;
    const auto& session = qualificationSession_.value();
    const auto campaign = helperRestartCampaignState_.value();
    return state_.value().is<HardwareHelperLifecycleState::Healthy>() && session &&
           session->status == HardwareQualificationSessionStatus::qualified && hasVerifiedServiceHandshakes() &&
           !isBusy_.value() && !isProbing_.value() && campaign != State::refreshing && campaign != State::restarting &&
           campaign != State::verifying;
}

// Captures the instances, restarts the helper, then polls through verifyHelperRestart until a
// proof validates or time runs out. isBusy_ is held throughout and released by
// endHelperRestartCampaign or resetHelperRestartCampaign.
void HardwareHelperManager::startHelperRestartCampaign() {
    if (!canStartHelperRestartCampaign()) return;
    helperRestartTask_.invalidate();
    // The raised number is captured by the callbacks. After a reset or a new start they no longer
    // match and return without touching the newer state.
    const auto generation = ++helperRestartGeneration_;
    helperRestartRunning_ = true;
    helperRestartProof_ = std::nullopt;
    helperRestartCampaignState_ = HardwareHelperRestartCampaignState::refreshing;
    isBusy_ = true;
    captureServiceInstances([this, generation](std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr> first) {
        if (generation != helperRestartGeneration_) return;
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&first);
        // Without a picture of the old instance a restart could not be proved, so the helper is
        // not restarted at all.
        if (!before) return endHelperRestartCampaign(generation, std::nullopt);
        helperRestartCampaignState_ = HardwareHelperRestartCampaignState::restarting;
        // systemd restarts the running helper in place: its registration stays as it is.
        const char* helper = HardwareSuiteLayout::helperPropertyList;
        environment_.serviceManager.restartDaemon(
            helper, guarded([this, generation, helper, before = *before](std::exception_ptr error) {
                if (generation != helperRestartGeneration_) return;
                // A restart call without an error is not enough: the service must also still be
                // registered as enabled before polling starts.
                if (error || serviceStatus(helper) != PrivilegedServiceStatus::enabled) {
                    return endHelperRestartCampaign(generation, std::nullopt);
                }
                helperRestartCampaignState_ = HardwareHelperRestartCampaignState::verifying;
                verifyHelperRestart(generation, before);
            }));
    });
}

// One polling attempt. The first snapshot is passed along unchanged from attempt to attempt, so
// the deadline stays fixed and does not move with the retries.
void HardwareHelperManager::verifyHelperRestart(std::uint64_t generation, HardwareServiceInstanceSnapshot before) {
    if (generation != helperRestartGeneration_) return;
    const Date deadline = before.observedAt + HardwareServiceRestartProofPolicy::maximumRestartInterval;
    // Needed in addition to the test after the capture. If an attempt fails 1 second before the
    // deadline, the next one fires 2 seconds later, 1 second too late, and ends here without
    // another request.
    if (now() > deadline) return endHelperRestartCampaign(generation, std::nullopt);
    captureServiceInstances([this, generation, before, deadline](
                                std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr> second) {
        if (generation != helperRestartGeneration_) return;
        if (auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&second)) {
            HardwareServiceRestartProof proof{HardwareServiceRestartProofPolicy::schemaVersion,
                                              HardwareServiceRestartKind::helper, before, *after};
            try {
                // Validation throws when the pair does not prove a restart, and the empty catch
                // leads on to the retry. A failed capture takes the same path, since a helper that
                // is restarting may not answer yet.
                HardwareServiceRestartProofPolicy::validate(proof);
                return endHelperRestartCampaign(generation, std::move(proof));
            } catch (const std::exception&) {
            }
        }
        // The helper may still be on its way down or up: try again until the deadline.
        if (now() >= deadline) return endHelperRestartCampaign(generation, std::nullopt);
        helperRestartTask_ = environment_.loop.scheduleTimer(
            Seconds(retryInterval), TimerRepeat::once, guarded([this, generation, before] { verifyHelperRestart(generation, before); }));
    });
}

// The common end for success and failure. The generation test keeps a late callback from closing a
// campaign that has since been reset or started again.
void HardwareHelperManager::endHelperRestartCampaign(std::uint64_t generation,
                                                     std::optional<HardwareServiceRestartProof> proof) {
    if (generation != helperRestartGeneration_) return;
    helperRestartRunning_ = false;
    helperRestartTask_.invalidate();
    // Released before the follow-up calls below, so that they run with the campaign no longer
    // marked as busy.
    isBusy_ = false;
    if (proof) {
        helperRestartProof_ = std::move(proof);
        helperRestartCampaignState_ = HardwareHelperRestartCampaignState::passed;
        // The handshake on record still names the old helper instance, so a passed campaign runs a
        // health check to record the new one.
        checkHealth();
    } else {
        helperRestartCampaignState_ = HardwareHelperRestartCampaignState::failed;
        refreshSuiteStatus();
    }
}

void HardwareHelperManager::resetHelperRestartCampaign() {
    // Remembered before the flag is cleared, because isBusy_ may be held by other work. It is
    // released below only if this campaign was the one running.
    const bool wasRunning = helperRestartRunning_;
    helperRestartRunning_ = false;
    // Makes callbacks of a campaign still in flight return early, so they cannot store a proof
    // after the reset.
    ++helperRestartGeneration_;
    helperRestartTask_.invalidate();
    helperRestartProof_ = std::nullopt;
    helperRestartCampaignState_ = HardwareHelperRestartCampaignState::idle;
    if (wasRunning) isBusy_ = false;
}

}  // namespace zolvat
