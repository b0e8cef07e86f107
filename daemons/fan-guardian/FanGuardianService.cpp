/*
 * Answers guardian requests from state kept in one object for the life of the process.
 * Construction takes a first blocking probe for the readiness snapshot and provisions the journal
 * folder; the loop thread then renews the snapshot, which request threads read through the
 * monitor. A request's health comes from that stored snapshot, while the fan shape and the journal
 * state are fetched anew through the executor's providers. The loop lock guards the stop flag
 * alone and is not held while probing.
 */
#include "daemons/fan-guardian/FanGuardianService.hpp"

#include <chrono>

#include "core/fan/FanAutomaticRestorationPlan.hpp"
#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/qualification/HardwareServiceInstanceSnapshot.hpp"

namespace zolvat {
namespace {

constexpr double kReplayRetention = 5;
constexpr std::int64_t kReplayCapacity = 256;
const std::string kGuardianBuild(PrivilegedServiceReleaseIdentity::guardianBuild);
// The helper checks a shape report against its own build, the release's one helper build.
const std::string kPairedHelperBuild(PrivilegedServiceReleaseIdentity::helperBuild);

// The capture has a statement of its own, so the blocking probe has ended before the clock is read
// for the policy's age check. Calling both inside one argument list would leave their order open.
FanRecoveryObservationPreflight startupPreflight(const SMCFanRecoveryReadProbe& probe,
                                                 const FanRecoverySystemIdentityProvider& identity, const Clock& clock) {
    const auto capture = qualificationCapture(probe.readQualification());
    return FanRecoveryObservationPreflightPolicy::preflight(
        capture, identity.captureIdentity(), FanRecoveryAuthorityCatalog::builtIn(),
        FanAutomaticRestorationAuthorityCatalog::builtIn(), std::nullopt, clock.now(),
        FanGuardianConfiguration::maximumQualificationAge);
}

// Without a default case the compiler can warn when a phase is added. A value outside the named
// phases ends, like unsafeLocked itself, in the locked state.
FanGuardianJournalState stateOfPhase(FanRecoveryJournalPhase phase) {
    switch (phase) {
        case FanRecoveryJournalPhase::prepared: return FanGuardianJournalState::prepared;
        case FanRecoveryJournalPhase::boostActive: return FanGuardianJournalState::boostActive;
        case FanRecoveryJournalPhase::restorationPending: return FanGuardianJournalState::restorationPending;
        case FanRecoveryJournalPhase::restoredVerified: return FanGuardianJournalState::restoredVerified;
        case FanRecoveryJournalPhase::unsafeLocked: break;
    }
    return FanGuardianJournalState::unsafeLocked;
}

}  // namespace

// The two zeros are root's user and group IDs, which the constructor hands to both the journal
// store and the provisioner.
FanGuardianConfiguration FanGuardianConfiguration::standard() {
    return {FanRecoveryJournalProvisioner::defaultAnchorURL(), FanRecoveryJournalProvisioner::defaultComponents(), 0,
            0};
}

// Anchor "/a" with components "b" and "c" gives "/a/b/c"; without components it is the anchor
// itself. Components must be relative, because appending an absolute path replaces what was built
// so far.
std::filesystem::path FanGuardianConfiguration::journalDirectory() const {
    auto directory = journalAnchor;
    for (const auto& component : journalComponents) directory /= component;
    return directory;
}

// Only a qualified state that really carries a qualification becomes a qualified capture. A
// qualified state without one, and any state not named here, such as notProbed, count as a
// mismatch.
FanRecoveryQualificationCapture qualificationCapture(const SMCFanRecoveryReadProbe::Result& result) {
    switch (result.state) {
        case FanGuardianRecoveryReadState::unsupportedModel: return FanRecoveryQualificationCapture::unsupportedModel();
        case FanGuardianRecoveryReadState::smcUnavailable: return FanRecoveryQualificationCapture::smcUnavailable();
        case FanGuardianRecoveryReadState::candidateReadQualified:
            if (result.qualification) return FanRecoveryQualificationCapture::qualified(*result.qualification);
            break;
        default: break;
    }
    return FanRecoveryQualificationCapture::candidateMismatch();
}

// Members are built in the order the class declares them, which this list depends on: the store
// needs configuration_, and the observation source and the start-up preflight need probe_,
// identityProvider_ and clock_. The callbacks hold `this`, so the object must stay where it was
// built.
FanGuardianService::FanGuardianService(FanGuardianConfiguration configuration, SMCFanRecoveryReadProbe probe,
                                       FanRecoverySystemIdentityProvider identityProvider, const Clock& clock)
    : configuration_(std::move(configuration)),
      probe_(std::move(probe)),
      identityProvider_(std::move(identityProvider)),
      clock_(clock),
      replayGuard_(kReplayRetention, kReplayCapacity),
      instanceID_(HardwareServiceInstanceIdentity::makeInstanceID()),
      journalStore_(configuration_.journalDirectory(), FanGuardianConfiguration::journalFileName,
                    configuration_.ownerUID, configuration_.ownerGID),
      observationSource_{[this] { return identityProvider_.captureIdentity(); },
                         [this] { return qualificationCapture(probe_.readQualification()); },
                         FanRecoveryAuthorityCatalog::builtIn(),
                         FanAutomaticRestorationAuthorityCatalog::builtIn(),
                         FanGuardianConfiguration::maximumQualificationAge,
                         [this] { return clock_.now(); }},
      readinessMonitor_(startupPreflight(probe_, identityProvider_, clock_), clock_.now()) {
    try {
        FanRecoveryJournalProvisioner(configuration_.journalAnchor, configuration_.journalComponents,
                                      configuration_.ownerUID, configuration_.ownerGID)
            .provision();
        // The flag is set only in this constructor, before the loop thread can exist, so later
        // readers need no lock. A failed provisioning is not tried again during the object's life.
        journalProvisioned_ = true;
    } catch (const std::exception&) {
        journalProvisioned_ = false;  // health then reports the store as unavailable
    }
}

FanGuardianService::~FanGuardianService() {
    {
        // Setting the flag under the lock keeps the loop from missing the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard lock(loopLock_);
        stopping_ = true;
    }
    loopWake_.notify_all();
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // process, so it is joined first. A probe under way is waited for.
    if (loop_.joinable()) loop_.join();
}

// A second call does nothing, as the thread is already joinable. The test takes no lock, so calls
// must come from one thread at a time.
void FanGuardianService::startReadinessLoop() {
    if (!loop_.joinable()) loop_ = std::thread([this] { readinessLoop(); });
}

void FanGuardianService::readinessLoop() {
    const Seconds interval = FanGuardianConfiguration::readinessRecheckInterval;
    for (;;) {
        {
            // Tested before each probe, so a stop requested before the thread got going does not
            // cost a blocking probe.
            std::lock_guard lock(loopLock_);
            if (stopping_) return;
        }
        // Probing happens outside the lock; otherwise the destructor could not set the flag until
        // the reads and their pause were over.
        const auto preflight = observationSource_.preflight();
        readinessMonitor_.record(preflight, clock_.now());
        std::unique_lock lock(loopLock_);
        // The predicate's value is returned: true when stopping, false once 300 seconds have
        // passed, and spurious wake-ups do not shorten the wait. The interval counts from the end
        // of a probe, so probes start slightly more than 300 seconds apart.
        if (loopWake_.wait_for(lock, interval, [this] { return stopping_; })) return;
    }
}

FanGuardianJournalState FanGuardianService::journalState() const {
    if (!journalProvisioned_) return FanGuardianJournalState::storeUnavailable;
    try {
        // Loaded from the store at each call, so the answer follows the journal as it is now and
        // not as it was at start-up.
        const auto journal = journalStore_.load(clock_.now());
        if (!journal) return FanGuardianJournalState::absent;
        return stateOfPhase(journal->phase);
    } catch (const FanRecoveryJournalStoreError& error) {
        // Only a journal that was read but is malformed counts as invalid; the store's other
        // errors say nothing about its content and report the store as unavailable.
        return error.kind() == FanRecoveryJournalStoreError::Case::journalMalformed
                   ? FanGuardianJournalState::invalid
                   : FanGuardianJournalState::storeUnavailable;
    } catch (const std::exception&) {
        return FanGuardianJournalState::storeUnavailable;
    }
}

FanGuardianResponseEnvelope FanGuardianService::handle(const FanGuardianRequestEnvelope& envelope) {
    // One time serves both the health age and the executor, so a request is judged at a single
    // moment.
    const Date now = clock_.now();
    // Taken once and copied into both health callbacks, so read state and backend readiness come
    // from the same snapshot even if the loop records a new one meanwhile. The 600-second limit is
    // twice the 300-second recheck interval, which leaves room for a slow renewal.
    const auto health =
        readinessMonitor_.health(now, nullptr, FanGuardianConfiguration::healthSnapshotMaximumAge);
    FanGuardianRequestExecutor::Providers providers{
        [health] { return health.recoveryReadState; },
        [health] { return health.recoveryBackendReady; },
        [this] { return probe_.discoverShape(kPairedHelperBuild); },
        [this] { return journalState(); },
    };
    // The replay guard and instance ID are shared by all requests to this process, whichever
    // session they come from. A shape request probes on the calling thread and blocks it for the
    // pause between passes.
    return FanGuardianRequestExecutor::execute(envelope, now, kGuardianBuild, instanceID_, replayGuard_, providers);
}

}  // namespace zolvat
