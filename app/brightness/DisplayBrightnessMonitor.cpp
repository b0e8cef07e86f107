#include "app/brightness/DisplayBrightnessMonitor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/StandardLocations.hpp"
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"

namespace zolvat {

namespace {

using RuntimeState = AutomaticBrightnessRuntimeState;
using RuntimeCase = RuntimeState::Case;

// Anything not at least 0 (NaN included) reads as 0, anything above 1 as 1.
double clampedFraction(double value) {
    if (!(value >= 0.0)) return 0.0;
    return std::min(value, 1.0);
}

AutomaticBrightnessRecoveryStore defaultRecoveryStore(const std::optional<std::filesystem::path>& applicationSupport) {
    const std::filesystem::path base = applicationSupport ? *applicationSupport : temporaryDirectory();
    return AutomaticBrightnessRecoveryStore{base / "Zolvat" / AutomaticBrightnessRecoveryStore::defaultFileName};
}

}  // namespace

DisplayBrightnessMonitor::DisplayBrightnessMonitor(MainLoop& loop, const Clock& clock, Platform platform,
                                                   std::optional<AutomaticBrightnessRecoveryStore> recoveryStore,
                                                   std::optional<std::string> bootIdentifier,
                                                   std::optional<std::filesystem::path> applicationSupport)
    : loop_(loop),
      clock_(clock),
      platform_(platform),
      recoveryStore_(recoveryStore ? std::move(*recoveryStore) : defaultRecoveryStore(applicationSupport)),
      bootIdentifier_(std::move(bootIdentifier)),
      self_(std::make_shared<DisplayBrightnessMonitor*>(this)) {
    if (applicationSupport && platform_.keychain) {
        DDCCIBrightnessRecoveryBootstrap bootstrap(*applicationSupport, ::getuid(), ::getgid(), *platform_.keychain);
        DDCCIBrightnessRecoveryBootstrapOutcome outcome =
            bootstrap.run(DDCCIBrightnessRecoveryBootstrapMode::launchInspection, clock_.now());
        fields_.ddcRecoveryBootstrapState = outcome.state;
        ddcRecoveryEnvironment_ = std::move(outcome.environment);
    }
    loadAutomaticRecoveryState();
}

DisplayBrightnessMonitor::~DisplayBrightnessMonitor() { stop(); }

void DisplayBrightnessMonitor::start(ProbeCallback onProbe) {
    if (timer_) return;
    onProbe_ = std::move(onProbe);
    refreshReadings(true);

    std::weak_ptr<DisplayBrightnessMonitor*> weak = self_;
    MainLoop& loop = loop_;
    screenParametersToken_ = platform_.screens.addScreenParametersObserver([weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) {
                (*self)->invalidateExternalDisplayState();
                (*self)->refreshReadings(true);
            }
        });
    });
    screenWakeToken_ = platform_.workspace.addObserver(platform::WorkspaceNotification::screensDidWake, [weak, &loop] {
        loop.post([weak] {
            if (auto self = weak.lock()) (*self)->invalidateExternalDisplayState();
        });
    });
    timer_ = loop_.scheduleTimer(refreshInterval, true, [weak] {
        if (auto self = weak.lock()) (*self)->refreshReadings(true);
    });
}

void DisplayBrightnessMonitor::stop() {
    timer_.reset();
    if (screenParametersToken_) platform_.screens.removeObserver(*screenParametersToken_);
    if (screenWakeToken_) platform_.workspace.removeObserver(*screenWakeToken_);
    screenParametersToken_.reset();
    screenWakeToken_.reset();
    onProbe_ = nullptr;
    lastNotifiedTopology_.reset();
    invalidateExternalDisplayState();
}

void DisplayBrightnessMonitor::refreshReadings(bool notify) {
    std::optional<std::vector<std::uint64_t>> ids = platform_.displays.displayConnectionIDs();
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
        if (!value) continue;
        readings.push_back({id, clampedFraction(*value), false});
        seen.insert(id);
    }
    std::set<std::uint64_t> qualified;
    for (std::uint64_t id : fields_.qualifiedDisplayIDs.value()) {
        if (seen.contains(id)) qualified.insert(id);
    }
    fields_.qualifiedDisplayIDs = qualified;
    for (auto& reading : readings) reading.isControlQualified = qualified.contains(reading.id);
    std::stable_sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    fields_.readings = std::move(readings);
    fields_.lastCheckedAt = clock_.now();
    notifyTopology(notify);
}

void DisplayBrightnessMonitor::notifyTopology(bool notify) {
    if (!notify) return;
    std::set<std::uint64_t> readable;
    for (const auto& reading : fields_.readings.value()) readable.insert(reading.id);
    std::optional<InProcessDisplayTopology> topology = InProcessDisplayTopology::make(readable, fields_.qualifiedDisplayIDs);
    if (!topology) return;
    const bool changed = lastNotifiedTopology_ &&
                         InProcessDisplayTopologyPolicy::change(*lastNotifiedTopology_, *topology) != InProcessDisplayTopologyChange::stable;
    lastNotifiedTopology_ = topology;
    // The callback may start a nested pass that refreshes again; keep a copy alive for the call.
    if (ProbeCallback callback = onProbe_) {
        callback(static_cast<int>(readable.size()), static_cast<int>(fields_.qualifiedDisplayIDs.value().size()), changed);
    }
}

bool DisplayBrightnessMonitor::hasDisplayService(std::uint64_t displayID) const {
    std::optional<std::vector<std::uint64_t>> ids = platform_.displays.displayConnectionIDs();
    return ids && std::find(ids->begin(), ids->end(), displayID) != ids->end();
}

std::optional<double> DisplayBrightnessMonitor::readBrightness(std::uint64_t displayID) const {
    std::optional<double> value = platform_.displays.brightness(displayID);
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > 1.0) return std::nullopt;
    return value;
}

bool DisplayBrightnessMonitor::writeBrightness(std::uint64_t displayID, double value) {
    return platform_.displays.setBrightness(displayID, clampedFraction(value));
}

BrightnessControlTransactionResult DisplayBrightnessMonitor::qualifyControl(std::uint64_t displayID) {
    if (!hasDisplayService(displayID)) {
        fields_.lastControlFailure = BrightnessControlFailure::readUnavailable;
        std::set<std::uint64_t> qualified = fields_.qualifiedDisplayIDs;
        qualified.erase(displayID);
        fields_.qualifiedDisplayIDs = qualified;
        return BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false);
    }
    BrightnessControlTransactionResult result = BrightnessControlTransaction::verifyControl(
        [&] { return readBrightness(displayID); }, [&](double value) { return writeBrightness(displayID, value); });
    recordControlOutcome(result, displayID, true);
    refreshReadings(true);
    return result;
}

BrightnessControlTransactionResult DisplayBrightnessMonitor::setBrightness(std::uint64_t displayID, double value) {
    if (!hasDisplayService(displayID)) {
        auto result = BrightnessControlTransactionResult::failed(BrightnessControlFailure::readUnavailable, false);
        recordControlOutcome(result, displayID, false);
        return result;
    }
    BrightnessControlTransactionResult result = BrightnessControlTransaction::apply(
        fields_.qualifiedDisplayIDs.value().contains(displayID), [&] { return readBrightness(displayID); },
        [&](double target) { return writeBrightness(displayID, target); }, value);
    recordControlOutcome(result, displayID, false);
    refreshReadings(true);
    return result;
}

void DisplayBrightnessMonitor::recordControlOutcome(const BrightnessControlTransactionResult& result, std::uint64_t displayID,
                                                    bool isQualification) {
    std::set<std::uint64_t> qualified = fields_.qualifiedDisplayIDs;
    if (const auto* failure = result.failure()) {
        fields_.lastControlFailure = failure->reason;
        if (isQualification || !failure->restored || failure->reason == BrightnessControlFailure::rollbackFailed) {
            qualified.erase(displayID);
        }
    } else {
        if (isQualification) qualified.insert(displayID);
        fields_.lastControlFailure = std::nullopt;
    }
    fields_.qualifiedDisplayIDs = qualified;
}

void DisplayBrightnessMonitor::invalidateExternalDisplayState() {
    fields_.ddcReadings = std::vector<DDCCIExternalBrightnessReading>{};
    fields_.ddcProbeState = DDCCIExternalProbeState{};
    const std::uint64_t generation = fields_.ddcTopologyGeneration;
    fields_.ddcTopologyGeneration = generation == std::numeric_limits<std::uint64_t>::max() ? 1 : generation + 1;
}

// ---- Automatic dimming ----

void DisplayBrightnessMonitor::lockForRecovery(AutomaticBrightnessBlocker blocker) {
    fields_.recoveryJournalReady = false;
    fields_.automaticUnsafeLocked = true;
    fields_.automaticState = RuntimeState::unsafeLocked(blocker);
}

void DisplayBrightnessMonitor::loadAutomaticRecoveryState() {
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
    if (!journal->ownership.empty()) {
        // Values recorded before a restart cannot be trusted to still be on the displays.
        fields_.recoveryIssue = AutomaticBrightnessRecoveryIssue::previousBoot;
        fields_.staleJournalNeedsQuarantine = true;
        lockForRecovery(AutomaticBrightnessBlocker::previousUnsafeFailure);
    }
}

bool DisplayBrightnessMonitor::persistOwnership(const std::vector<AutomaticBrightnessOwnership>& ownership) {
    if (!bootIdentifier_) return false;
    const Date now = clock_.now();
    try {
        recoveryStore_.save(AutomaticBrightnessRecoveryJournal(1, *bootIdentifier_, now, ownership), now);
    } catch (const std::exception&) {
        return false;
    }
    fields_.recoveryJournalReady = true;
    return true;
}

void DisplayBrightnessMonitor::applyAutomaticPolicy(bool enabled, PresenceState presence) {
    if (isApplyingAutomaticPolicy_) return;
    isApplyingAutomaticPolicy_ = true;

    refreshReadings(false);
    if (enabled && !fields_.automaticOwnership.value().empty()) {
        for (const auto& record : std::vector<AutomaticBrightnessOwnership>(fields_.automaticOwnership.value())) {
            const auto& readings = fields_.readings.value();
            const bool readable = std::any_of(readings.begin(), readings.end(), [&](const auto& r) { return r.id == record.displayID; });
            if (readable && !fields_.qualifiedDisplayIDs.value().contains(record.displayID)) qualifyControl(record.displayID);
        }
        refreshReadings(false);
    }

    std::vector<AutomaticBrightnessDisplaySnapshot> snapshots;
    for (const auto& reading : fields_.readings.value()) snapshots.push_back({reading.id, reading.value, reading.isControlQualified});
    // Whole seconds: the journal stores its dates to the second and must read back equal.
    const Date now = Date::fromTimeIntervalSince1970(std::floor(clock_.now().timeIntervalSince1970()));
    const AutomaticBrightnessPlan plan = AutomaticBrightnessPolicyEngine::plan(
        enabled, presence, snapshots, fields_.automaticOwnership, fields_.recoveryJournalReady, fields_.automaticUnsafeLocked, now,
        AutomaticBrightnessPolicy(dimCeiling));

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

    const AutomaticBrightnessExecutionResult result = AutomaticBrightnessExecutor::execute(
        plan, fields_.automaticOwnership, now, [this](const auto& ownership) { return persistOwnership(ownership); },
        [this](std::uint64_t displayID, double target) { return setBrightness(displayID, target); });
    fields_.automaticOwnership = result.ownership;
    if (!result.journalSynchronized) fields_.recoveryJournalReady = false;

    auto settled = [&] {
        if (!enabled) return RuntimeState::of(RuntimeCase::disabled);
        return RuntimeState::of(fields_.qualifiedDisplayIDs.value().empty() ? RuntimeCase::unavailable : RuntimeCase::armed);
    };
    const int owned = static_cast<int>(result.ownership.size());
    switch (result.status) {
        case AutomaticBrightnessExecutionStatus::noChange:
            fields_.automaticState = owned > 0 ? RuntimeState::withCount(RuntimeCase::dimmed, owned) : settled();
            break;
        case AutomaticBrightnessExecutionStatus::dimmed:
            fields_.automaticState = RuntimeState::withCount(RuntimeCase::dimmed, owned);
            break;
        case AutomaticBrightnessExecutionStatus::restored: fields_.automaticState = settled(); break;
        case AutomaticBrightnessExecutionStatus::externalOverrideAccepted:
            fields_.automaticState = RuntimeState::of(RuntimeCase::externalOverrideAccepted);
            break;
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

bool DisplayBrightnessMonitor::resolveRecoveryIssue() {
    if (!AutomaticBrightnessRecoveryResolutionPolicy::allowsResolution(fields_.recoveryIssue,
                                                                       fields_.automaticOwnership.value().size()) ||
        !bootIdentifier_) {
        return false;
    }
    bool succeeded = true;
    if (fields_.staleJournalNeedsQuarantine) {
        try {
            recoveryStore_.quarantine();
        } catch (const std::exception&) {
            succeeded = false;
        }
    }
    if (succeeded) {
        const Date now = Date::fromTimeIntervalSince1970(std::floor(clock_.now().timeIntervalSince1970()));
        try {
            recoveryStore_.save(AutomaticBrightnessRecoveryJournal(1, *bootIdentifier_, now, {}), now);
        } catch (const std::exception&) {
            succeeded = false;
        }
    }
    if (!succeeded) {
        lockForRecovery(AutomaticBrightnessBlocker::recoveryJournalUnavailable);
        return false;
    }
    fields_.staleJournalNeedsQuarantine = false;
    fields_.recoveryIssue = std::nullopt;
    fields_.recoveryJournalReady = true;
    fields_.automaticUnsafeLocked = false;
    fields_.automaticState = RuntimeState::of(RuntimeCase::disabled);
    return true;
}

}  // namespace zolvat
