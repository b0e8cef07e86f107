/*
 * Reads and sets display brightness through the platform's display service, dims and restores
 * displays by policy, and watches external displays over DDC/CI without writing to them. Published
 * state lives in fields_; refreshes, control transactions and the automatic policy all work on the
 * set of qualified displays kept there. DDC/CI work runs on the coordinators' queues and comes
 * back by a post to the main loop, where a weak handle, a cancel flag and a topology generation
 * decide whether the result still counts. Recovery state is loaded at construction, before start()
 * adds the observers and the timer that stop() takes away.
 */
#include "app/brightness/DisplayBrightnessMonitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/StandardLocations.hpp"
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryTransactionCoordinator.hpp"
#include "platform/KeychainWorker.hpp"

namespace zolvat {

namespace {

using RuntimeState = AutomaticBrightnessRuntimeState;
using RuntimeCase = RuntimeState::Case;

// Anything not at least 0 (NaN included) reads as 0, anything above 1 as 1.
double clampedFraction(double value) {
    // Written as a negated comparison because NaN fails every comparison. A plain test for less
    // than 0 would let NaN through, and std::min(NaN, 1.0) returns NaN.
    if (!(value >= 0.0)) return 0.0;
    return std::min(value, 1.0);
}

// Without an application support directory the journal goes under the temporary directory, so
// dimming still has a place to record what it changed.
AutomaticBrightnessRecoveryStore defaultRecoveryStore(const std::optional<std::filesystem::path>& applicationSupport) {
    const std::filesystem::path base = applicationSupport ? *applicationSupport : temporaryDirectory();
    return AutomaticBrightnessRecoveryStore{base / "Zolvat" / AutomaticBrightnessRecoveryStore::defaultFileName};
}

}  // namespace

// Late work reaches the monitor through weak copies of self_, a shared pointer to a raw pointer;
// once the destructor resets it, locking a copy gives nothing. The DDC/CI coordinators and the key
// worker exist only when the platform supplies what they need, so methods that use them test for
// them first.
DisplayBrightnessMonitor::DisplayBrightnessMonitor(MainLoop& loop, const Clock& clock, Platform platform,
                                                   std::optional<AutomaticBrightnessRecoveryStore> recoveryStore,
                                                   std::optional<std::string> bootIdentifier,
                                                   std::optional<std::filesystem::path> applicationSupport)
    : loop_(loop),
      clock_(clock),
      platform_(platform),
      recoveryStore_(recoveryStore ? std::move(*recoveryStore) : defaultRecoveryStore(applicationSupport)),
      bootIdentifier_(std::move(bootIdentifier)),
      applicationSupport_(std::move(applicationSupport)),
      self_(std::make_shared<DisplayBrightnessMonitor*>(this)) {
    if (platform_.ddcBus) {
        // Two read coordinators, so a user's probe and a recovery observation never wait on each other.
        ddcProbeCoordinator_ = std::make_unique<DDCCIBrightnessReadProbeCoordinator>(*platform_.ddcBus, clock_, platform_.ddcSleep);
        ddcRecoveryObservationCoordinator_ =
            std::make_unique<DDCCIBrightnessRecoveryObservationCoordinator>(*platform_.ddcBus, clock_, platform_.ddcSleep);
    }
    // Both are required because inspectDDCRecovery() dereferences both without a test. The worker
    // has to exist before that call, which may start a key read on it.
    if (applicationSupport_ && platform_.keychain) {
        installationKeyWork_ = std::make_unique<platform::KeychainWorker>(loop_, *platform_.keychain, installationKeyTimeLimit);
        inspectDDCRecovery();
    }
    loadAutomaticRecoveryState();
}

// stop() runs while the members it touches are still alive, and the handle goes before the
// coordinators, so a result they deliver while finishing finds no monitor. That work holds the
// loop by plain reference, so the loop must outlive the coordinators.
DisplayBrightnessMonitor::~DisplayBrightnessMonitor() {
    // A key read still waiting delivers nothing from here on.
    installationKeyWork_.reset();
    stop();
    // Late results post to the loop through a weak handle; the coordinators finish before they go.
    self_.reset();
    ddcProbeCoordinator_.reset();
    ddcRecoveryObservationCoordinator_.reset();
}

bool DisplayBrightnessMonitor::isWaitingForInstallationKey() const {
    return installationKeyWork_ && installationKeyWork_->isWaiting();
}

// Inspects the DDC/CI journal at once and gets either a finished outcome or a request for the
// installation key. Only a request goes to the worker, and the published state says so until the
// worker answers.
void DisplayBrightnessMonitor::inspectDDCRecovery() {
    using Outcome = DDCCIBrightnessRecoveryBootstrapOutcome;
    using State = DDCCIBrightnessRecoveryBootstrapState;
    DDCCIBrightnessRecoveryBootstrap bootstrap(*applicationSupport_, ::getuid(), ::getgid(), *platform_.keychain);
    auto inspection = bootstrap.inspectJournal(DDCCIBrightnessRecoveryBootstrapMode::launchInspection, clock_.now());
    if (auto* outcome = std::get_if<Outcome>(&inspection)) return takeBootstrapOutcome(std::move(*outcome));

    // A failed read, or one the keychain never answers, leaves the key unavailable: it is never
    // taken for a missing key, so no new key can take the place of the one the evidence needs.
    DDCCIBrightnessRecoveryKeyRequest request = std::get<DDCCIBrightnessRecoveryKeyRequest>(std::move(inspection));
    // The old environment is dropped for the wait, so startRecoveryObservation() finds nothing to
    // work on until the key's outcome brings a new one.
    ddcRecoveryEnvironment_.reset();
    fields_.ddcRecoveryBootstrapState = State::of(State::Case::waitingForInstallationKey);
    // The bootstrap and the request are captured by value because the key read outlives this
    // method.
    installationKeyWork_->run<Outcome>(
        [bootstrap, request] { return bootstrap.readKey(request); },
        [this](Outcome outcome) {
            takeBootstrapOutcome(std::move(outcome));
            // When the key arrives after start(), the launch observation made there has already
            // returned for want of an environment, so it is made up for here. Before start() there
            // is no need, as start() will ask for it.
            if (isStarted()) startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::launch);
        },
        [this, request](std::exception_ptr) { takeBootstrapOutcome(request.keyUnavailable()); });
}

// Runs on screen changes and wakes. Only an unavailable key leads to a new inspection; any other
// outcome stands, and a read still waiting is not doubled.
void DisplayBrightnessMonitor::retryUnavailableInstallationKey() {
    if (!installationKeyWork_ || isWaitingForInstallationKey()) return;
    if (fields_.ddcRecoveryBootstrapState.value().kind != DDCCIBrightnessRecoveryBootstrapState::Case::installationKeyUnavailable) return;
    inspectDDCRecovery();
}

// State and environment are replaced together, so the state never sits beside the environment of
// an earlier inspection.
void DisplayBrightnessMonitor::takeBootstrapOutcome(DDCCIBrightnessRecoveryBootstrapOutcome outcome) {
    fields_.ddcRecoveryBootstrapState = outcome.state;
    ddcRecoveryEnvironment_ = std::move(outcome.environment);
}

// The flag is shared with the task's callbacks, so setting it stops even a result already posted
// to the loop. Resetting alone would free the slot but let that result through. The reset also
// lets go of the task's timer, if it has one.
void DisplayBrightnessMonitor::cancel(std::optional<Task>& task) {
    if (task) *task->cancelled = true;
    task.reset();
}

void DisplayBrightnessMonitor::start(ProbeCallback onProbe) {
    // A live timer means the monitor is running. A second call returns here, before it could
    // replace the callback or add the observers twice.
    if (timer_) return;
    onProbe_ = std::move(onProbe);
    // Comes after onProbe_ is set, so the caller can hear the first counts before start() returns.
    refreshReadings(true);

    std::weak_ptr<DisplayBrightnessMonitor*> weak = self_;
    MainLoop& loop = loop_;
    // The work is posted, so it does not run inside the platform's notification, and the handle is
    // locked only on the loop, since the monitor may be gone by then.
    screenParametersToken_ = platform_.screens.addScreenParametersObserver([weak, &loop] {
        loop.post([weak] {
            // The order matters: invalidation empties the task slots and advances the generation,
            // and the observation must start after that. Started before, it would be cancelled at
            // once.
            if (auto self = weak.lock()) {
                (*self)->invalidateExternalDisplayState();
                (*self)->retryUnavailableInstallationKey();
                (*self)->startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::topologyChanged);
                (*self)->refreshReadings(true);
            }
        });
    });
    // Unlike a screen change, a wake does not refresh the readings here; the next timer pass does.
    screenWakeToken_ = platform_.workspace.addObserver(platform::WorkspaceNotification::screensDidWake, [weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) {
                (*self)->invalidateExternalDisplayState();
                (*self)->retryUnavailableInstallationKey();
                (*self)->startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::screenWake);
            }
        });
    });
    startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::launch);
    timer_ = loop_.scheduleTimer(Seconds(refreshInterval), TimerRepeat::repeating, [weak] {
        if (auto self = weak.lock()) (*self)->refreshReadings(true);
    });
}

// May be called when nothing was started, since each token is tested before its observer is
// removed. Only the DDC/CI results are cleared: readings, ownership and the automatic state stay
// as they are.
void DisplayBrightnessMonitor::stop() {
    timer_.reset();
    if (screenParametersToken_) platform_.screens.removeObserver(*screenParametersToken_);
    if (screenWakeToken_) platform_.workspace.removeObserver(*screenWakeToken_);
    screenParametersToken_.reset();
    screenWakeToken_.reset();
    onProbe_ = nullptr;
    lastNotifiedTopology_.reset();
    invalidateExternalDisplayState();
    ddcRecoverySchedulerState_.reset();
}

void DisplayBrightnessMonitor::refreshReadings(bool notify) {
    std::optional<std::vector<std::uint64_t>> ids = platform_.displays.displayConnectionIDs();
    // With no list from the service everything is cleared, so no display stays qualified on the
    // strength of an earlier pass.
    if (!ids) {
        fields_.readings = std::vector<DisplayBrightnessReading>{};
        fields_.qualifiedDisplayIDs = std::set<std::uint64_t>{};
        fields_.lastCheckedAt = clock_.now();
        notifyTopology(notify);
        return;
    }
    std::vector<DisplayBrightnessReading> readings;
    std::set<std::uint64_t> seen;
    for (std::uint64_t id : *ids) {
        std::optional<double> value = platform_.displays.brightness(id);
        // A display that cannot be read is left out of the set of seen displays too, so it loses
        // its qualification below and has to pass qualifyControl() again.
        if (!value) continue;
        // Values are clamped for the listing: a raw 1.02 is listed as 1, and a missing lowest
        // level or step as 0. The false is a placeholder for the qualification, filled in further
        // down.
        readings.push_back({id, clampedFraction(*value), false,
                            clampedFraction(platform_.displays.lowestLitBrightness(id).value_or(0.0)),
                            clampedFraction(platform_.displays.brightnessStep(id).value_or(0.0))});
        seen.insert(id);
    }
    std::set<std::uint64_t> qualified;
    // A refresh can withdraw a qualification but not grant one. With displays 1 and 2 qualified
    // and 2 and 3 readable, only 2 stays qualified.
    for (std::uint64_t id : fields_.qualifiedDisplayIDs.value()) {
        if (seen.contains(id)) qualified.insert(id);
    }
    fields_.qualifiedDisplayIDs = qualified;
    for (auto& reading : readings) reading.isControlQualified = qualified.contains(reading.id);
    std::stable_sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    fields_.readings = std::move(readings);
    fields_.lastCheckedAt = clock_.now();
    // Comes last because it counts from the readings and the qualified set just stored.
    notifyTopology(notify);
}

void DisplayBrightnessMonitor::notifyTopology(bool notify) {
    if (!notify) return;
    std::set<std::uint64_t> readable;
    // The displays whose brightness can be changed: qualified, and lit at more than one level.
    int controllable = 0;
    for (const auto& reading : fields_.readings.value()) {
        readable.insert(reading.id);
        if (reading.isControlQualified && !reading.isLitAtOneLevelOnly()) ++controllable;
    }
    // When no topology can be made from the two sets, the pass ends without a callback and the
    // last notified topology is kept for the next comparison.
    std::optional<InProcessDisplayTopology> topology = InProcessDisplayTopology::make(readable, fields_.qualifiedDisplayIDs);
    if (!topology) return;
    // Without an earlier topology to compare with, as after stop(), the pass counts as unchanged.
    const bool changed = lastNotifiedTopology_ &&
                         InProcessDisplayTopologyPolicy::change(*lastNotifiedTopology_, *topology) != InProcessDisplayTopologyChange::stable;
    // Stored before the callback runs, so a refresh nested in the callback compares with this
    // topology and does not report the same change twice.
    lastNotifiedTopology_ = topology;
    // The callback may start a nested pass that refreshes again; keep a copy alive for the call.
    if (ProbeCallback callback = onProbe_) {
        callback(static_cast<int>(readable.size()), controllable, changed);
    }
}

// Asks the service afresh and does not go by the stored readings, so a display that went away
// since the last refresh is not mistaken for a present one.
bool DisplayBrightnessMonitor::hasDisplayService(std::uint64_t displayID) const {
    std::optional<std::vector<std::uint64_t>> ids = platform_.displays.displayConnectionIDs();
    return ids && std::find(ids->begin(), ids->end(), displayID) != ids->end();
}

// Stricter than the listing: a value that is not finite or lies outside 0 to 1 counts as no
// reading, so a transaction is not given a clamped figure. A raw 1.02, listed as 1, is refused
// here.
std::optional<double> DisplayBrightnessMonitor::readBrightness(std::uint64_t displayID) const {
    std::optional<double> value = platform_.displays.brightness(displayID);
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > 1.0) return std::nullopt;
    return value;
}

bool DisplayBrightnessMonitor::writeBrightness(std::uint64_t displayID, double value) {
    return platform_.displays.setBrightness(displayID, clampedFraction(value));
}

// Puts a display through a control test and records how it went. This is the only way a display
// enters the qualified set; the other paths can only keep or remove it.
BrightnessControlTransactionResult DisplayBrightnessMonitor::qualifyControl(std::uint64_t displayID) {
    if (!hasDisplayService(displayID)) {
        fields_.lastControlFailure = BrightnessControlFailure::readUnavailable;
        std::set<std::uint64_t> qualified = fields_.qualifiedDisplayIDs;
        qualified.erase(displayID);
        fields_.qualifiedDisplayIDs = qualified;
        return BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false);
    }
    BrightnessControlTransactionResult result = BrightnessControlTransaction::verifyControl(
        [&] { return readBrightness(displayID); }, [&](double value) { return writeBrightness(displayID, value); },
        platform_.displays.brightnessStep(displayID).value_or(0.0));
    recordControlOutcome(result, displayID, true);
    // Follows the recording, so the readings and the notification already carry the new
    // qualification.
    refreshReadings(true);
    return result;
}

// Automatic dimming writes through this method as well, so a failure there affects a display's
// qualification just as a direct call's does. Whether the display is qualified is passed to the
// transaction, not tested here.
BrightnessControlTransactionResult DisplayBrightnessMonitor::setBrightness(std::uint64_t displayID, double value) {
    if (!hasDisplayService(displayID)) {
        auto result = BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false);
        recordControlOutcome(result, displayID, false);
        return result;
    }
    BrightnessControlTransactionResult result = BrightnessControlTransaction::apply(
        fields_.qualifiedDisplayIDs.value().contains(displayID), [&] { return readBrightness(displayID); },
        [&](double target) { return writeBrightness(displayID, target); }, value,
        platform_.displays.brightnessStep(displayID).value_or(0.0));
    recordControlOutcome(result, displayID, false);
    refreshReadings(true);
    return result;
}

void DisplayBrightnessMonitor::recordControlOutcome(const BrightnessControlTransactionResult& result, std::uint64_t displayID,
                                                    bool isQualification) {
    std::set<std::uint64_t> qualified = fields_.qualifiedDisplayIDs;
    if (const auto* failure = result.failure()) {
        fields_.lastControlFailure = failure->reason;
        // A failed qualification removes the display in any case. A failed change removes it only
        // if the old value was not put back; if it was restored, the failure is recorded and the
        // display stays under control.
        if (isQualification || !failure->restored || failure->reason == BrightnessControlFailure::rollbackFailed) {
            qualified.erase(displayID);
        }
    } else {
        // An ordinary change that succeeds clears the last failure but does not qualify a display.
        if (isQualification) qualified.insert(displayID);
        fields_.lastControlFailure = std::nullopt;
    }
    fields_.qualifiedDisplayIDs = qualified;
}

// Used when screens change or wake and when the monitor stops. Results gathered before that moment
// may describe displays that are no longer connected the same way, so tasks, readings and probe
// state all go together.
void DisplayBrightnessMonitor::invalidateExternalDisplayState() {
    cancel(ddcProbeTask_);
    cancel(ddcRecoveryTask_);
    fields_.ddcReadings = std::vector<DDCCIExternalBrightnessReading>{};
    fields_.ddcProbeState = DDCCIExternalProbeState{};
    const std::uint64_t generation = fields_.ddcTopologyGeneration;
    // After the largest 64-bit value the count goes on at 1, so wrapping does not produce
    // generation 0.
    fields_.ddcTopologyGeneration = generation == std::numeric_limits<std::uint64_t>::max() ? 1 : generation + 1;
}

// ---- DDC/CI: the read-only probe and the recovery observation ----

void DisplayBrightnessMonitor::probeExternalDisplays() {
    // The occupied slot marks a probe in progress. A call made meanwhile is dropped, not queued.
    if (ddcProbeTask_ || !ddcProbeCoordinator_) return;
    fields_.ddcProbeState = DDCCIExternalProbeState{DDCCIExternalProbeState::Case::probing, 0};
    ddcProbeTask_ = Task{};
    const std::uint64_t generation = fields_.ddcTopologyGeneration;
    std::weak_ptr<DisplayBrightnessMonitor*> weak = self_;
    // The flag is taken out of the task now because the slot may be empty or hold a later task
    // when the result arrives.
    std::shared_ptr<bool> cancelled = ddcProbeTask_->cancelled;
    MainLoop& loop = loop_;
    // This callback runs on the coordinator's queue, so it only moves the snapshot on; whatever
    // touches the monitor happens in the posted part, on the loop.
    ddcProbeCoordinator_->probeAsync(generation, [weak, cancelled, &loop](DDCCIBrightnessReadDiscovery::Snapshot snapshot) {
        loop.post([weak, cancelled, snapshot = std::move(snapshot)] {
            auto self = weak.lock();
            if (*cancelled || !self) return;
            DisplayBrightnessMonitor& monitor = **self;
            // Stands beside the cancel flag: a snapshot taken under another generation says
            // nothing certain about the present displays.
            if (snapshot.topologyGeneration != monitor.fields_.ddcTopologyGeneration) return;
            std::vector<DDCCIExternalBrightnessReading> readings;
            for (const auto& [id, admission] : snapshot.admissions) {
                if (const auto* channel = admission.admitted()) {
                    readings.push_back({channel->sessionDisplayID, channel->normalizedValue(), channel->bindingStrength});
                }
            }
            std::stable_sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
            const int admitted = static_cast<int>(readings.size());
            monitor.fields_.ddcReadings = std::move(readings);
            using Case = DDCCIExternalProbeState::Case;
            // No admissions means there was no display to judge, which differs from displays that
            // were judged and refused. Of three admissions with one admitted, the state is
            // admitted with 1; with none admitted, it is refused with 3 and the bus's reasons.
            if (snapshot.admissions.empty()) {
                monitor.fields_.ddcProbeState = DDCCIExternalProbeState{Case::unavailable, 0};
            } else if (admitted > 0) {
                monitor.fields_.ddcProbeState = DDCCIExternalProbeState{Case::admitted, admitted};
            } else {
                monitor.fields_.ddcProbeState = DDCCIExternalProbeState{
                    Case::refused, static_cast<int>(snapshot.admissions.size()), snapshot.unopenedBusReasons};
            }
            monitor.ddcProbeTask_.reset();
        });
    });
}

void DisplayBrightnessMonitor::startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger trigger) {
    // The slot is shared with the timer of scheduleRecoveryEvaluation(), so a pending wait holds
    // off a new observation until it fires or is cancelled.
    if (ddcRecoveryTask_ || !ddcRecoveryObservationCoordinator_) return;
    // Only displays named in the journal are of interest, so without entries the bus is left
    // alone.
    if (!ddcRecoveryEnvironment_ || !ddcRecoveryEnvironment_->journal || ddcRecoveryEnvironment_->journal->entries.empty()) return;
    const std::uint64_t generation = fields_.ddcTopologyGeneration;
    ddcRecoveryTask_ = Task{};
    std::weak_ptr<DisplayBrightnessMonitor*> weak = self_;
    std::shared_ptr<bool> cancelled = ddcRecoveryTask_->cancelled;
    MainLoop& loop = loop_;
    // A copy travels with the observations, so they are judged against the journal they were made
    // for.
    DDCCIBrightnessRecoveryEnvironment environment = *ddcRecoveryEnvironment_;
    ddcRecoveryObservationCoordinator_->observeAsync(
        environment, generation,
        [weak, cancelled, &loop, environment, trigger, generation](std::vector<DDCCIBrightnessRecoveryObservation> observations) {
            loop.post([weak, cancelled, environment, trigger, generation, observations = std::move(observations)] {
                auto self = weak.lock();
                // Once past this test the slot is emptied before the observations are applied,
                // because applying them may put another observation or a timer into it.
                if (*cancelled || !self || (*self)->fields_.ddcTopologyGeneration != generation) return;
                (*self)->ddcRecoveryTask_.reset();
                (*self)->applyRecoveryObservations(observations, environment, trigger, generation);
            });
        });
}

// Lets the scheduler turn the observations into actions, carries out those that need no write to a
// display, and publishes what is left. The environment is a working copy: the member takes it over
// only after the loop has finished, and an early return leaves the member as it was.
void DisplayBrightnessMonitor::applyRecoveryObservations(const std::vector<DDCCIBrightnessRecoveryObservation>& observations,
                                                         DDCCIBrightnessRecoveryEnvironment environment,
                                                         DDCCIBrightnessRecoverySchedulerTrigger trigger, std::uint64_t generation) {
    using BootstrapState = DDCCIBrightnessRecoveryBootstrapState;
    using Action = DDCCIBrightnessScheduledRecoveryAction;
    if (!environment.journal) return;
    const Date now = clock_.now();
    const DDCCIBrightnessRecoverySchedule schedule = DDCCIBrightnessRecoverySchedulerPolicy::schedule(
        ddcRecoverySchedulerState_, trigger, *environment.journal, bootIdentifier_, generation, observations, now);
    auto unsafe = [&] { fields_.ddcRecoveryBootstrapState = BootstrapState::of(BootstrapState::Case::recoveryEvidenceUnsafe); };
    // Manual review ends the pass: the scheduler's state is kept, no action is carried out and no
    // timer is set.
    if (schedule.state.phase == DDCCIBrightnessRecoverySchedulerPhase::manualReview) {
        ddcRecoverySchedulerState_ = schedule.state;
        unsafe();
        return;
    }

    bool reconciled = false;
    for (const Action& action : schedule.actions) {
        // Other kinds of action are passed over, and their entries stay in the journal as pending.
        if (action.kind != Action::Case::clearWithoutWrite && action.kind != Action::Case::relinquishExternalOverride) continue;
        // Taken anew for each action, because the journal is loaded again after every one that was
        // carried out.
        const auto& entries = environment.journal->entries;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& e) { return e.displayIdentityHMACSHA256 == action.displayIdentityHMACSHA256; });
        auto observation = std::find_if(observations.begin(), observations.end(), [&](const auto& o) {
            return o.displayIdentityHMACSHA256 == action.displayIdentityHMACSHA256;
        });
        // An action has to match both a journal entry and an observation by display identity. If
        // either is absent, nothing shows what the display holds, so the pass stops.
        if (entry == entries.end() || observation == observations.end()) return unsafe();
        const DDCCIBrightnessReconciliationResult result = DDCCIBrightnessRecoveryTransactionCoordinator::reconcile(
            *environment.journal, *entry, bootIdentifier_, action.displayIdentityHMACSHA256, observation->reading, now,
            [&](const auto& replacement, const auto& expected) { environment.replaceJournal(replacement, expected, now); },
            // The monitor never writes an external display.
            [](std::uint16_t) { return false; });
        // The write callback refuses every value, so only the two outcomes that settle an entry
        // without a write count as done.
        if (result != DDCCIBrightnessReconciliationResult::clearedWithoutWrite &&
            result != DDCCIBrightnessReconciliationResult::externalOverrideRelinquished) {
            return unsafe();
        }
        try {
            // Loaded back from the store, so the next action starts from what was really saved and
            // not from what was meant to be.
            environment.journal = environment.store.load(now);
        } catch (const std::exception&) {
            return unsafe();
        }
        reconciled = true;
        // Without a journal there are no entries for the remaining actions to match.
        if (!environment.journal) break;
    }

    ddcRecoveryEnvironment_ = environment;
    if (!environment.journal || environment.journal->entries.empty()) {
        ddcRecoverySchedulerState_.reset();
        fields_.ddcRecoveryBootstrapState = BootstrapState::of(BootstrapState::Case::ready);
        return;
    }
    fields_.ddcRecoveryBootstrapState = BootstrapState::recoveryPending(static_cast<std::int64_t>(environment.journal->entries.size()));
    if (reconciled) {
        // The schedule was worked out from the journal as it was before these changes, so it is
        // dropped and the rest observed afresh. With three entries of which one was cleared, the
        // state shows 2 pending and a new observation starts for those.
        ddcRecoverySchedulerState_.reset();
        startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::launch);
        return;
    }
    ddcRecoverySchedulerState_ = schedule.state;
    // Without a time for the next evaluation no timer runs, and the next pass waits for a trigger
    // such as a screen change or a wake.
    if (schedule.state.nextEvaluationAt) scheduleRecoveryEvaluation(*schedule.state.nextEvaluationAt);
}

void DisplayBrightnessMonitor::scheduleRecoveryEvaluation(Date at) {
    if (ddcRecoveryTask_) return;
    // A time already past gives no negative delay: due 5 seconds ago yields 0, due in 30 seconds
    // yields 30.
    const double delay = std::max(0.0, at.timeIntervalSince(clock_.now()));
    // The wait takes the same slot as an observation, so a screen change or wake cancels it
    // through invalidateExternalDisplayState() and can observe at once.
    ddcRecoveryTask_ = Task{};
    std::weak_ptr<DisplayBrightnessMonitor*> weak = self_;
    std::shared_ptr<bool> cancelled = ddcRecoveryTask_->cancelled;
    MainLoop& loop = loop_;
    // The wake-up is posted, so the timer is not released from inside its own callback.
    ddcRecoveryTask_->timer = loop_.scheduleTimer(Seconds(delay), TimerRepeat::once, [weak, cancelled, &loop] {
        loop.post([weak, cancelled] {
            auto self = weak.lock();
            if (*cancelled || !self) return;
            (*self)->ddcRecoveryTask_.reset();
            (*self)->startRecoveryObservation(DDCCIBrightnessRecoverySchedulerTrigger::timer);
        });
    });
}

// ---- Automatic dimming ----

void DisplayBrightnessMonitor::lockForRecovery(AutomaticBrightnessBlocker blocker) {
    // The two flags are what the policy engine is given, and the state is what is shown. Setting
    // the state alone would not hold back the next plan.
    fields_.recoveryJournalReady = false;
    fields_.automaticUnsafeLocked = true;
    fields_.automaticState = RuntimeState::unsafeLocked(blocker);
}

// A journal of this boot gives its ownership back, so displays dimmed earlier can still be
// restored. An unreadable journal, or one of another boot that still owns displays, locks dimming
// until the issue is resolved.
void DisplayBrightnessMonitor::loadAutomaticRecoveryState() {
    // Without a boot identifier a journal can be neither matched to this boot nor stamped for it,
    // so the store is not even read.
    if (!bootIdentifier_) {
        fields_.recoveryIssue = AutomaticBrightnessRecoveryIssue::bootIdentityUnavailable;
        lockForRecovery(AutomaticBrightnessBlocker::recoveryJournalUnavailable);
        return;
    }
    std::optional<AutomaticBrightnessRecoveryJournal> journal;
    try {
        journal = recoveryStore_.load(clock_.now());
    } catch (const std::exception&) {
        // An unreadable journal is evidence: moved aside, never overwritten.
        bool movedAside = true;
        try {
            recoveryStore_.quarantine();
        } catch (const std::exception&) {
            movedAside = false;
        }
        // If the move failed, the file is still in place. The flag makes resolveRecoveryIssue()
        // move it before saving a new journal.
        fields_.staleJournalNeedsQuarantine = !movedAside;
        fields_.recoveryIssue = AutomaticBrightnessRecoveryIssue::invalidJournal;
        lockForRecovery(AutomaticBrightnessBlocker::recoveryJournalUnavailable);
        return;
    }
    if (!journal) return;
    if (journal->bootIdentifier == *bootIdentifier_) {
        fields_.automaticOwnership = journal->ownership;
        if (!journal->ownership.empty()) {
            fields_.automaticState = RuntimeState::withCount(RuntimeCase::recoveryPending, static_cast<int>(journal->ownership.size()));
        }
        return;
    }
    // A journal of another boot that owns nothing has nothing to recover, so it causes no lock.
    if (!journal->ownership.empty()) {
        // Values recorded before a restart cannot be trusted to still be on the displays.
        fields_.recoveryIssue = AutomaticBrightnessRecoveryIssue::previousBoot;
        // The file stays where it is for now and is moved aside when the issue is resolved.
        fields_.staleJournalNeedsQuarantine = true;
        lockForRecovery(AutomaticBrightnessBlocker::previousUnsafeFailure);
    }
}

// Saves the complete list of owned displays, not a change to it. The executor calls this while it
// carries out a plan and learns from a false return that nothing was recorded.
bool DisplayBrightnessMonitor::persistOwnership(const std::vector<AutomaticBrightnessOwnership>& ownership) {
    if (!bootIdentifier_) return false;
    const Date now = clock_.now();
    try {
        recoveryStore_.save(AutomaticBrightnessRecoveryJournal(1, *bootIdentifier_, now, ownership), now);
    } catch (const std::exception&) {
        return false;
    }
    // Set only after a save that went through; a failed one leaves the flag as it was.
    fields_.recoveryJournalReady = true;
    return true;
}

void DisplayBrightnessMonitor::applyAutomaticPolicy(bool enabled, PresenceState presence) {
    // qualifyControl() and setBrightness() notify the probe callback, which may call this method
    // again. Such a nested call returns here, so one plan is finished before the next is made.
    // Each return further down has to clear the flag, or no later pass would run.
    if (isApplyingAutomaticPolicy_) return;
    isApplyingAutomaticPolicy_ = true;

    refreshReadings(false);
    // Loading the journal brings back ownership but no qualification, so owned displays that can
    // be read are tested again before the plan is made.
    if (enabled && !fields_.automaticOwnership.value().empty()) {
        // Runs over a copy because qualifyControl() refreshes the fields and may run the callback.
        // For the same reason the readings are fetched again in each round.
        for (const auto& record : std::vector<AutomaticBrightnessOwnership>(fields_.automaticOwnership.value())) {
            const auto& readings = fields_.readings.value();
            const bool readable = std::any_of(readings.begin(), readings.end(), [&](const auto& r) { return r.id == record.displayID; });
            if (readable && !fields_.qualifiedDisplayIDs.value().contains(record.displayID)) qualifyControl(record.displayID);
        }
        refreshReadings(false);
    }

    std::vector<AutomaticBrightnessDisplaySnapshot> snapshots;
    for (const auto& reading : fields_.readings.value()) {
        snapshots.push_back(
            {reading.id, reading.value, reading.isControlQualified, platform_.displays.brightnessStep(reading.id)});
    }
    // Whole seconds: the journal stores its dates to the second and must read back equal.
    const Date now = Date::fromTimeIntervalSince1970(std::floor(clock_.now().timeIntervalSince1970()));
    const AutomaticBrightnessPlan plan = AutomaticBrightnessPolicyEngine::plan(
        enabled, presence, snapshots, fields_.automaticOwnership, fields_.recoveryJournalReady, fields_.automaticUnsafeLocked, now,
        AutomaticBrightnessPolicy(dimCeiling));

    // An owned display that is away or no longer qualified is waited for: ownership is kept, no
    // lock is set, and a later pass can go on. Any other blocker sets the lock, which
    // resolveRecoveryIssue() clears.
    if (plan.blocker) {
        switch (*plan.blocker) {
            case AutomaticBrightnessBlocker::ownedDisplayUnavailable:
            case AutomaticBrightnessBlocker::ownedDisplayNoLongerQualified:
                fields_.automaticState =
                    RuntimeState::withCount(RuntimeCase::recoveryPending, static_cast<int>(fields_.automaticOwnership.value().size()));
                break;
            default:
                fields_.automaticUnsafeLocked = true;
                fields_.automaticState = RuntimeState::unsafeLocked(*plan.blocker);
                break;
        }
        isApplyingAutomaticPolicy_ = false;
        return;
    }

    // The executor works through two callbacks, one that saves ownership and one that sets
    // brightness, so each write also goes through the verified transaction and its bookkeeping.
    const AutomaticBrightnessExecutionResult result = AutomaticBrightnessExecutor::execute(
        plan, fields_.automaticOwnership, now, [this](const auto& ownership) { return persistOwnership(ownership); },
        [this](std::uint64_t displayID, double target) { return setBrightness(displayID, target); });
    // Taken over whatever the status, because ownership may have changed before a step failed.
    fields_.automaticOwnership = result.ownership;
    // The next plan is then told that the journal is not ready, until a later save succeeds.
    if (!result.journalSynchronized) fields_.recoveryJournalReady = false;

    // The state to show when no display is held dimmed: disabled when the policy is off, otherwise
    // armed with at least one qualified display and unavailable with none.
    auto settled = [&] {
        if (!enabled) return RuntimeState::of(RuntimeCase::disabled);
        return RuntimeState::of(fields_.qualifiedDisplayIDs.value().empty() ? RuntimeCase::unavailable : RuntimeCase::armed);
    };
    const int owned = static_cast<int>(result.ownership.size());
    switch (result.status) {
        case AutomaticBrightnessExecutionStatus::noChange:
            // No change does not mean not dimmed: with two displays still owned the state is
            // dimmed with 2, and with none it is the resting state.
            fields_.automaticState = owned > 0 ? RuntimeState::withCount(RuntimeCase::dimmed, owned) : settled();
            break;
        case AutomaticBrightnessExecutionStatus::dimmed:
            fields_.automaticState = RuntimeState::withCount(RuntimeCase::dimmed, owned);
            break;
        case AutomaticBrightnessExecutionStatus::restored: fields_.automaticState = settled(); break;
        case AutomaticBrightnessExecutionStatus::externalOverrideAccepted:
            fields_.automaticState = RuntimeState::of(RuntimeCase::externalOverrideAccepted);
            break;
        // Sets no lock, so the next pass may plan again; the case after it locks.
        case AutomaticBrightnessExecutionStatus::failedSafely:
            fields_.automaticState = RuntimeState::failedSafely(result.failure);
            break;
        case AutomaticBrightnessExecutionStatus::unsafeLocked:
            fields_.automaticUnsafeLocked = true;
            fields_.automaticState = RuntimeState::unsafeLocked(std::nullopt);
            break;
    }
    isApplyingAutomaticPolicy_ = false;
}

// Ends a lock raised by a recovery issue by starting over with an empty journal for this boot. It
// is refused when the policy does not allow it for this issue and number of owned displays, or
// when there is no boot identifier to stamp the journal with.
bool DisplayBrightnessMonitor::resolveRecoveryIssue() {
    if (!AutomaticBrightnessRecoveryResolutionPolicy::allowsResolution(fields_.recoveryIssue,
                                                                       fields_.automaticOwnership.value().size()) ||
        !bootIdentifier_) {
        return false;
    }
    bool succeeded = true;
    // The old journal is moved aside before the save, and a failed move prevents the save, so the
    // new journal cannot take its place while it is still there.
    if (fields_.staleJournalNeedsQuarantine) {
        try {
            recoveryStore_.quarantine();
        } catch (const std::exception&) {
            succeeded = false;
        }
    }
    if (succeeded) {
        // Rounded down to whole seconds as in applyAutomaticPolicy(), so 1000.9 is recorded as
        // 1000.
        const Date now = Date::fromTimeIntervalSince1970(std::floor(clock_.now().timeIntervalSince1970()));
        try {
            recoveryStore_.save(AutomaticBrightnessRecoveryJournal(1, *bootIdentifier_, now, {}), now);
        } catch (const std::exception&) {
            succeeded = false;
        }
    }
    if (!succeeded) {
        // The issue stays recorded, so the resolution can be asked for again.
        lockForRecovery(AutomaticBrightnessBlocker::recoveryJournalUnavailable);
        return false;
    }
    // Reached only once the empty journal is saved. The flags are cleared together, and the state
    // reads disabled until the next applyAutomaticPolicy() works out the real one.
    fields_.staleJournalNeedsQuarantine = false;
    fields_.recoveryIssue = std::nullopt;
    fields_.recoveryJournalReady = true;
    fields_.automaticUnsafeLocked = false;
    fields_.automaticState = RuntimeState::of(RuntimeCase::disabled);
    return true;
}

}  // namespace zolvat
