// The sleep/wake campaign: which of the two services a system sleep relaunched, proven by captures
// before the sleep and after the wake.

#include "app/hardware/HardwareHelperManager.hpp"

namespace zolvat {

namespace {

constexpr double armWindow = 30;
constexpr double wakeWindow = 30;
constexpr double retryInterval = 2;

using Phase = HardwareSleepWakeCampaignState::Phase;
using Capture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

}  // namespace

// Needs a qualified session and verified handshakes, and refuses while a campaign is under way. An
// armed, passed or failed campaign does not block: arming again starts over.
bool HardwareHelperManager::canStartSleepWakeCampaign() const {
    const auto& session = qualificationSession_.value();
    const auto phase = sleepWakeCampaignState_.value().phase;
    return state_.value().is<HardwareHelperLifecycleState::Healthy>() && session &&
           session->status == HardwareQualificationSessionStatus::qualified && hasVerifiedServiceHandshakes() &&
           !isBusy_.value() && !isProbing_.value() && phase != Phase::arming && phase != Phase::sleeping &&
           phase != Phase::verifying;
}

void HardwareHelperManager::armSleepWakeCampaign() {
    if (!canStartSleepWakeCampaign()) return;
    resetSleepWakeCampaign();
    sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::arming);
    // Read after the reset, so this round carries the number current from here on; a capture that
    // returns once the number has moved is dropped.
    const auto generation = sleepWakeArmGeneration_;
    captureServiceInstances([this, generation](Capture captured) {
        if (generation != sleepWakeArmGeneration_) return;
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&captured);
        if (!before) {
            sleepWakeBefore_ = std::nullopt;
            sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::failed);
            return;
        }
        sleepWakeBefore_ = *before;
        sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::armed);
        // The system did not sleep in time.
        sleepWakeArmTask_ = environment_.loop.scheduleTimer(armWindow, false, guarded([this, generation] {
            // The phase is checked as well as the generation, since a failed recordSystemWillSleep
            // leaves the generation and this timer as they are.
            if (generation != sleepWakeArmGeneration_ || sleepWakeCampaignState_.value().phase != Phase::armed) return;
            sleepWakeBefore_ = std::nullopt;
            sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::failed);
        }));
    });
}

void HardwareHelperManager::recordSystemWillSleep(Date at) {
    if (sleepWakeCampaignState_.value().phase != Phase::armed) return;
    const auto& before = sleepWakeBefore_.value();
    // The sleep must begin no earlier than the capture and at most 30 s after it: a capture at 100
    // accepts sleeps from 100 to 130, while 99 or 131 fails the campaign. The timer alone is not
    // enough, as the notice can carry a time outside the window.
    if (before && at >= before->observedAt && at.timeIntervalSinceReferenceDate -
                                                      before->observedAt.timeIntervalSinceReferenceDate <=
                                                  armWindow) {
        // Retires the arm timer, so that it cannot fail a campaign that is already asleep.
        ++sleepWakeArmGeneration_;
        sleepWakeArmTask_.invalidate();
        sleepWakeWillSleepAt_ = at;
        sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::sleeping);
        return;
    }
    sleepWakeBefore_ = std::nullopt;
    sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::failed);
}

void HardwareHelperManager::recordSystemDidWake(Date at) {
    const auto& before = sleepWakeBefore_.value();
    const auto& willSleepAt = sleepWakeWillSleepAt_.value();
    // A wake that is not later than the recorded sleep is ignored and the campaign stays in
    // sleeping, open to a later notice.
    if (sleepWakeCampaignState_.value().phase != Phase::sleeping || !before || !willSleepAt || !(at > *willSleepAt)) {
        return;
    }
    sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::verifying);
    const auto generation = ++sleepWakeVerificationGeneration_;
    sleepWakeVerificationTask_.invalidate();
    // The sleep time and the first capture travel by value from here on, as
    // endSleepWakeVerification clears the members they come from.
    verifySleepWake(generation, *willSleepAt, at, *before);
}

// One attempt: capture, validate, then finish or try again in 2 s until 30 s after the wake. With
// a wake at 100, a failed capture at 129 schedules a retry for 131, which ends the round at entry
// without another capture.
void HardwareHelperManager::verifySleepWake(std::uint64_t generation, Date willSleepAt, Date didWakeAt,
                                            HardwareServiceInstanceSnapshot before) {
    if (generation != sleepWakeVerificationGeneration_) return;
    const Date deadline = didWakeAt + wakeWindow;
    if (now() > deadline) return endSleepWakeVerification(generation, std::nullopt);
    captureServiceInstances([this, generation, willSleepAt, didWakeAt, before, deadline](Capture captured) {
        if (generation != sleepWakeVerificationGeneration_) return;
        if (auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&captured)) {
            HardwareSleepWakeProof proof{HardwareSleepWakeProofPolicy::schemaVersion, willSleepAt, didWakeAt, before,
                                         *after};
            // A proof that fails validation is treated like a failed capture: it falls through to
            // the deadline check and the retry.
            try {
                HardwareSleepWakeProofPolicy::validate(proof);
                return endSleepWakeVerification(generation, std::move(proof));
            } catch (const std::exception&) {
            }
        }
        // The services may still be coming back from the sleep.
        if (now() >= deadline) return endSleepWakeVerification(generation, std::nullopt);
        sleepWakeVerificationTask_ = environment_.loop.scheduleTimer(
            retryInterval, false, guarded([this, generation, willSleepAt, didWakeAt, before] {
                verifySleepWake(generation, willSleepAt, didWakeAt, before);
            }));
    });
}

// Raising the generation lets a round end only once; captures or retries still holding the old
// number return early.
void HardwareHelperManager::endSleepWakeVerification(std::uint64_t generation,
                                                     std::optional<HardwareSleepWakeProof> proof) {
    if (generation != sleepWakeVerificationGeneration_) return;
    ++sleepWakeVerificationGeneration_;
    sleepWakeVerificationTask_.invalidate();
    sleepWakeBefore_ = std::nullopt;
    sleepWakeWillSleepAt_ = std::nullopt;
    if (proof) {
        // Must be read before the move hands the proof over.
        const auto continuity = proof->continuity();
        sleepWakeProof_ = std::move(proof);
        sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::passed(continuity);
    } else {
        sleepWakeCampaignState_ = HardwareSleepWakeCampaignState::of(Phase::failed);
    }
    refreshDiagnostics();
}

}  // namespace zolvat
