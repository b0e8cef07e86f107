/*
 * Runs a small state machine that captures both services, waits for a system sleep, and captures
 * them again after the wake to build a proof. The phases go from arming to armed, sleeping and
 * verifying, and end in passed or failed. Arming and verification each have a generation number; a
 * callback holding an old number returns without touching the fields. The sleep and wake events
 * come from outside and count only in the phase that expects them.
 */
#include "app/hardware/HardwareSleepWakeCampaign.hpp"

namespace zolvat {

namespace {

// Seconds allowed between the first capture and the sleep.
constexpr double armWindow = 30;
// Seconds after the wake during which verification attempts may start.
constexpr double wakeWindow = 30;
constexpr double sleepWakeRetryInterval = 2;

using SleepWakeCapture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

}  // namespace

HardwareSleepWakeCampaign::HardwareSleepWakeCampaign(MainLoop& loop, Host& host, Fields fields)
    : loop_(loop), host_(host), fields_(fields) {}

bool HardwareSleepWakeCampaign::isRunning() const {
    const auto phase = fields_.state.value().phase;
    return phase == Phase::arming || phase == Phase::sleeping || phase == Phase::verifying;
}

// The numbers are raised as well as the timers cancelled, because a service capture in flight has
// no timer to cancel. The idle state is published last, when the other fields are already empty.
void HardwareSleepWakeCampaign::reset() {
    ++armGeneration_;
    ++verificationGeneration_;
    armTask_.invalidate();
    verificationTask_.invalidate();
    fields_.before = std::nullopt;
    fields_.willSleepAt = std::nullopt;
    fields_.proof = std::nullopt;
    fields_.state = HardwareSleepWakeCampaignState::of(Phase::idle);
}

// Reached only before a sleep is recorded, so there is no sleep time to clear.
void HardwareSleepWakeCampaign::fail() {
    fields_.before = std::nullopt;
    fields_.state = HardwareSleepWakeCampaignState::of(Phase::failed);
}

void HardwareSleepWakeCampaign::arm() {
    reset();
    fields_.state = HardwareSleepWakeCampaignState::of(Phase::arming);
    // Read after reset has raised it, so it names this arming and no earlier one.
    const auto generation = armGeneration_;
    host_.captureServiceInstances(lifetime_.guarded([this, generation](SleepWakeCapture captured) {
        if (generation != armGeneration_) return;
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&captured);
        if (!before) return fail();
        fields_.before = *before;
        fields_.state = HardwareSleepWakeCampaignState::of(Phase::armed);
        // The system did not sleep in time.
        armTask_ = loop_.scheduleTimer(Seconds(armWindow), TimerRepeat::once, lifetime_.guarded([this, generation] {
            // A recorded sleep or a reset raises the number, so a late timer cannot fail a
            // campaign that has moved on.
            if (generation != armGeneration_ || fields_.state.value().phase != Phase::armed) return;
            fail();
        }));
    }));
}

void HardwareSleepWakeCampaign::recordSystemWillSleep(Date at) {
    if (fields_.state.value().phase != Phase::armed) return;
    const auto& before = fields_.before.value();
    // The window is measured from the capture's own time, not from the timer's start. With a
    // capture at 100, a sleep at 125 or exactly 130 is taken, while 131 or anything before 100
    // fails the campaign.
    if (before && at >= before->observedAt &&
        at.timeIntervalSinceReferenceDate - before->observedAt.timeIntervalSinceReferenceDate <= armWindow) {
        ++armGeneration_;
        armTask_.invalidate();
        fields_.willSleepAt = at;
        fields_.state = HardwareSleepWakeCampaignState::of(Phase::sleeping);
        return;
    }
    fail();
}

void HardwareSleepWakeCampaign::recordSystemDidWake(Date at) {
    const auto& before = fields_.before.value();
    const auto& willSleepAt = fields_.willSleepAt.value();
    // A wake that is not strictly later than the sleep is ignored, and the campaign stays in its
    // phase.
    if (fields_.state.value().phase != Phase::sleeping || !before || !willSleepAt || !(at > *willSleepAt)) return;
    fields_.state = HardwareSleepWakeCampaignState::of(Phase::verifying);
    const auto generation = ++verificationGeneration_;
    verificationTask_.invalidate();
    verify(generation, *willSleepAt, at, *before);
}

// The times and the first snapshot are passed by value, because endVerification clears the fields
// they came from.
void HardwareSleepWakeCampaign::verify(std::uint64_t generation, Date willSleepAt, Date didWakeAt,
                                       HardwareServiceInstanceSnapshot before) {
    if (generation != verificationGeneration_) return;
    const Date deadline = didWakeAt + wakeWindow;
    // After a wake at 200 the deadline is 230. An attempt that fails at 229 still schedules a
    // retry, which at 231 finds the deadline passed and ends the campaign as failed.
    if (now() > deadline) return endVerification(generation, std::nullopt);
    host_.captureServiceInstances(
        lifetime_.guarded([this, generation, willSleepAt, didWakeAt, before, deadline](SleepWakeCapture captured) {
            if (generation != verificationGeneration_) return;
            if (auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&captured)) {
                HardwareSleepWakeProof proof{HardwareSleepWakeProofPolicy::schemaVersion, willSleepAt, didWakeAt,
                                             before, *after};
                try {
                    // A proof that does not hold throws, and is then treated like a failed
                    // capture: another attempt follows while time remains.
                    HardwareSleepWakeProofPolicy::validate(proof);
                    return endVerification(generation, std::move(proof));
                } catch (const std::exception&) {
                }
            }
            // The services may still be coming back from the sleep.
            if (now() >= deadline) return endVerification(generation, std::nullopt);
            verificationTask_ = loop_.scheduleTimer(
                Seconds(sleepWakeRetryInterval), TimerRepeat::once, lifetime_.guarded([this, generation, willSleepAt, didWakeAt, before] {
                    verify(generation, willSleepAt, didWakeAt, before);
                }));
        }));
}

void HardwareSleepWakeCampaign::endVerification(std::uint64_t generation, std::optional<HardwareSleepWakeProof> proof) {
    if (generation != verificationGeneration_) return;
    // Raising the number retires this run, so no later callback of it can end the campaign a
    // second time.
    ++verificationGeneration_;
    verificationTask_.invalidate();
    fields_.before = std::nullopt;
    fields_.willSleepAt = std::nullopt;
    if (proof) {
        // Read before the move below, which leaves the local proof unfit for use. The proof is
        // stored before the state, so an observer of passed finds it in place.
        const auto continuity = proof->continuity();
        fields_.proof = std::move(proof);
        fields_.state = HardwareSleepWakeCampaignState::passed(continuity);
    } else {
        fields_.state = HardwareSleepWakeCampaignState::of(Phase::failed);
    }
    host_.refreshDiagnostics();
}

}  // namespace zolvat
