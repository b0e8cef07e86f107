/*
 * Proves a helper restart by comparing the service instances captured before and after it, and
 * publishes the outcome through the manager's fields. Control is a chain of callbacks: start
 * captures and restarts, verify captures again and re-arms itself by timer, end publishes. Each
 * step carries the generation it began under and returns once that no longer matches, so raising
 * the counter is what cancels work. A current campaign finishes through end or reset, and both
 * release the shared busy flag.
 */
#include "app/hardware/HardwareHelperRestartCampaign.hpp"

#include "core/helper/PrivilegedServiceStatus.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"

namespace zolvat {

namespace {

constexpr Seconds restartRetryInterval{2};

using RestartCapture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;
using RestartCampaignState = HardwareHelperRestartCampaignState;

}  // namespace

HardwareHelperRestartCampaign::HardwareHelperRestartCampaign(MainLoop& loop, platform::ServiceManager& serviceManager,
                                                             Host& host, Fields fields)
    : loop_(loop), serviceManager_(serviceManager), host_(host), fields_(fields) {}

bool HardwareHelperRestartCampaign::isRunning() const {
    const auto state = fields_.state.value();
    return state == RestartCampaignState::refreshing || state == RestartCampaignState::restarting || state == RestartCampaignState::verifying;
}

void HardwareHelperRestartCampaign::start() {
    retryTask_.invalidate();
    // A second start supersedes the first: if that ran as generation 1, its late callbacks compare
    // 1 with 2 and return without touching the fields.
    const auto generation = ++generation_;
    fields_.proof = std::nullopt;
    fields_.state = RestartCampaignState::refreshing;
    fields_.isBusy = true;
    host_.captureServiceInstances(lifetime_.guarded([this, generation](RestartCapture first) {
        if (generation != generation_) return;
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&first);
        // Without a first snapshot there is nothing to compare against, so the campaign fails
        // before the helper is restarted.
        if (!before) return end(generation, std::nullopt);
        fields_.state = RestartCampaignState::restarting;
        // systemd restarts the running helper in place: its registration stays as it is.
        const char* helper = PrivilegedSuiteInstallation::helperPropertyList;
        serviceManager_.restartDaemon(
            helper, lifetime_.guarded([this, generation, helper, before = *before](std::exception_ptr error) {
                if (generation != generation_) return;
                // A restart that reports no error still fails the campaign unless the service
                // reads as enabled; neither case is retried.
                if (error || PrivilegedServiceStatusMapping::fromRaw(serviceManager_.daemonStatus(helper)) !=
                                 PrivilegedServiceStatus::enabled) {
                    return end(generation, std::nullopt);
                }
                fields_.state = RestartCampaignState::verifying;
                verify(generation, before);
            }));
    }));
}

void HardwareHelperRestartCampaign::verify(std::uint64_t generation, HardwareServiceInstanceSnapshot before) {
    if (generation != generation_) return;
    // Counted from the first capture, so the restart itself uses up part of the two minutes. A
    // retry set at 119 seconds fires at 121 and fails below without another capture.
    const Date deadline = before.observedAt + HardwareServiceRestartProofPolicy::maximumRestartInterval;
    if (now() > deadline) return end(generation, std::nullopt);
    host_.captureServiceInstances(lifetime_.guarded([this, generation, before, deadline](RestartCapture second) {
        if (generation != generation_) return;
        if (auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&second)) {
            HardwareServiceRestartProof proof{HardwareServiceRestartProofPolicy::schemaVersion,
                                              HardwareServiceRestartKind::helper, before, *after};
            // Validation throws while the pair does not yet prove a restart; the code then falls
            // through to the retry, as it does after a failed capture.
            try {
                HardwareServiceRestartProofPolicy::validate(proof);
                return end(generation, std::move(proof));
            } catch (const std::exception&) {
            }
        }
        // The helper may still be on its way down or up: try again until the deadline.
        if (now() >= deadline) return end(generation, std::nullopt);
        retryTask_ = loop_.scheduleTimer(restartRetryInterval, TimerRepeat::once,
                                         lifetime_.guarded([this, generation, before] { verify(generation, before); }));
    }));
}

void HardwareHelperRestartCampaign::end(std::uint64_t generation, std::optional<HardwareServiceRestartProof> proof) {
    if (generation != generation_) return;
    // Retires the finished generation too, so a leftover callback cannot end the campaign twice.
    ++generation_;
    retryTask_.invalidate();
    fields_.isBusy = false;
    if (proof) {
        fields_.proof = std::move(proof);
        fields_.state = RestartCampaignState::passed;
        host_.checkHealth();
    } else {
        fields_.state = RestartCampaignState::failed;
        host_.refreshSuiteStatus();
    }
}

void HardwareHelperRestartCampaign::reset() {
    // Read before the state becomes idle, because isRunning derives from it. The busy flag is
    // shared, so a reset outside a running campaign must not clear it for another action.
    const bool wasRunning = isRunning();
    ++generation_;
    retryTask_.invalidate();
    fields_.proof = std::nullopt;
    fields_.state = RestartCampaignState::idle;
    if (wasRunning) fields_.isBusy = false;
}

}  // namespace zolvat
