#pragma once

// An in-memory journal repository with the store's compare-and-swap rule and failure switches,
// a scripted fan actuator that logs its calls, and a boost that every check accepts.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fan/FanBoostTransactionCoordinator.hpp"
#include "tests/core/fan/FanRecoveryJournalFixtures.hpp"

namespace zolvat::testing_fan {

class MemoryJournalRepository final : public FanRecoveryJournalRepository {
public:
    // Mutable because the repository interface's methods are const, yet the fake has to change its
    // state.
    mutable std::optional<FanRecoveryJournal> stored;
    mutable std::vector<std::string> log;
    bool failLoad = false;
    std::set<FanRecoveryJournalPhase> refusedPhases;  // replace fails when writing one of these
    bool failRemove = false;
    std::optional<FanRecoveryJournal> replacedAfterLoad;  // another writer, just after a load

    std::optional<FanRecoveryJournal> load(Date) const override {
        if (failLoad) throw FanRecoveryJournalStoreError::ioFailure(FanRecoveryJournalStoreStage::readJournal);
        auto loaded = stored;
        // The caller receives the old journal while the store already holds the new one, so a
        // later replace or remove that expects the old one hits the mismatch. This repeats on each
        // load while the field is set.
        if (replacedAfterLoad) stored = replacedAfterLoad;
        return loaded;
    }
    void replace(const FanRecoveryJournal& journal, const std::optional<FanRecoveryJournal>& expected,
                 Date) const override {
        // Compared before the failure switch, so a stale expectation is reported as a mismatch
        // even for a refused phase.
        if (stored != expected) {
            throw FanRecoveryJournalStoreError(FanRecoveryJournalStoreError::Case::journalCompareAndSwapMismatch);
        }
        // Throws before the assignment, so a refused phase leaves both the journal and the log
        // unchanged.
        if (refusedPhases.contains(journal.phase)) {
            throw FanRecoveryJournalStoreError::ioFailure(FanRecoveryJournalStoreStage::replaceJournal);
        }
        stored = journal;
        log.push_back("replace " + std::string(toString(journal.phase)));
    }
    void remove(const FanRecoveryJournal& expected, Date) const override {
        if (stored != expected) {
            throw FanRecoveryJournalStoreError(FanRecoveryJournalStoreError::Case::journalCompareAndSwapMismatch);
        }
        if (failRemove) throw FanRecoveryJournalStoreError::ioFailure(FanRecoveryJournalStoreStage::removeJournal);
        stored.reset();
        log.push_back("remove");
    }
};

// The callbacks keep a pointer to this object, so it must outlive the actuator and must not be
// moved.
struct ScriptedActuator {
    std::vector<std::string> log;
    bool applyFails = false;
    bool restoreFails = false;
    bool readFails = false;
    // What each read returns; the fans' modes follow the last apply or restore when unset.
    std::optional<FanRecoveryModeEvidence> readBack;
    std::vector<std::int64_t> manual;
    Date* clock = nullptr;  // reads are stamped with the current time
    double secondsPerApply = 0;

    FanBoostHardwareActuator actuator() {
        return {[this](const std::vector<FanBoostTarget>& targets) {
                    log.push_back("apply");
                    // Time passes even when the apply fails, since the clock moves before the
                    // switch is checked.
                    if (clock) *clock += secondsPerApply;
                    if (applyFails) throw std::runtime_error("SMC refused");
                    // Reached only on success, so a failed apply leaves the previous manual list.
                    // The list follows target order: fans 1 and 0 give {1, 0}.
                    manual.clear();
                    for (const auto& target : targets) manual.push_back(target.fanIndex);
                },
                [this](const std::vector<std::int64_t>&) {
                    log.push_back("restore");
                    if (restoreFails) throw std::runtime_error("SMC refused");
                    // Clears the whole list, whichever fans the caller named.
                    manual.clear();
                },
                [this] {
                    log.push_back("read");
                    if (readFails) throw std::runtime_error("SMC unreadable");
                    if (readBack) return *readBack;
                    // Reports fans 0 and 1 whatever was applied. Without a clock the stamp is the
                    // fixed kJournalNow.
                    return FanRecoveryModeEvidence{{0, 1}, manual, clock ? *clock : kJournalNow};
                }};
    }
};

inline FanControlSafetyPolicy grantingPolicy() {
    // The model and the fan count of 2 have to agree with twoFanEnvelope.
    FanRecoveryProfileAuthority authority{"Mac16,6", 2, digest('b'), digest('d'), "25E100", "7"};
    return FanControlSafetyPolicy{.authorizedRecoveryProfiles = {{"Mac16,6", authority}},
                                  .maximumLeaseDuration = Seconds(900),
                                  .maximumHeartbeatAge = Seconds(3),
                                  .maximumSensorAge = Seconds(2)};
}

inline FanHardwareEnvelope twoFanEnvelope() {
    return FanHardwareEnvelope{"Mac16,6", {{0, 1200, 6000, 2000}, {1, 1200, 6000, 2100}}};
}

// One time fills both time fields, so an older argument ages them together.
inline FanControlSafetySnapshot grantingSnapshot(Date at = kJournalNow) {
    return FanControlSafetySnapshot{FanControlPhase::automatic, ThermalPressure::nominal, at, at, true, true, true,
                                    false, FanControlLifecycle::normal};
}

inline FanBoostRequest boostRequest() {
    // The targets name fan 1 before fan 0, against the envelope's order. Both speeds lie between
    // its 1200 and 6000, and the lease is the one validJournal carries.
    return FanBoostRequest{validJournal().lease, {{1, 5000}, {0, 4000}}};
}

inline FanRecoveryJournal preparedJournal(const FanBoostRequest& request = boostRequest()) {
    auto journal = validJournal();
    journal.phase = FanRecoveryJournalPhase::prepared;
    // Ties the journal to this exact request. A request that has no digest leaves an empty string
    // here.
    journal.boostRequestDigest = FanBoostRequestDigest::digest(request).value_or("");
    return journal;
}

}  // namespace zolvat::testing_fan
