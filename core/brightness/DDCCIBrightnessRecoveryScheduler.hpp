/*
 * Describes the scheduler's input and output as plain values that can be compared. The caller
 * passes the state of the last schedule back in as `previous` and receives a new state, the
 * actions possible now and the identities without a usable reading. The caller must keep that
 * state between calls: without it the attempt count starts again and an earlier manualReview phase
 * is forgotten.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.hpp"
#include "base/EnumText.hpp"
#include "core/brightness/DDCCIBrightnessCodec.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

namespace zolvat {

// Outside manualReview, timer must wait for nextEvaluationAt and counts attempts, the last three
// are held apart by minimumEventSpacing, and launch is evaluated at once.
enum class DDCCIBrightnessRecoverySchedulerTrigger { launch, timer, topologyChanged, screenWake, userRequestedRetry };
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessRecoverySchedulerTrigger)

enum class DDCCIBrightnessRecoverySchedulerPhase { active, waitingForExternalEvent, manualReview };
ZOLVAT_DECLARE_ENUM_TEXT(DDCCIBrightnessRecoverySchedulerPhase)

// The scheduler's memory between evaluations, for one journal (by digest).
struct DDCCIBrightnessRecoverySchedulerState {
    std::string journalSHA256;
    // Is 0 when an evaluation finds no display missing, and goes one past maximumTimedAttempts
    // when the timed retries run out.
    std::int64_t attempt = 0;
    DDCCIBrightnessRecoverySchedulerPhase phase = DDCCIBrightnessRecoverySchedulerPhase::active;
    Date lastEvaluatedAt;
    // Empty when no timer is wanted: nothing is missing, an external event is awaited, or the
    // journal is under review.
    std::optional<Date> nextEvaluationAt;
    bool operator==(const DDCCIBrightnessRecoverySchedulerState&) const = default;
};

// One read-only luminance reading of a display named by its keyed identity.
struct DDCCIBrightnessRecoveryObservation {
    std::string displayIdentityHMACSHA256;
    DDCCIBrightnessReading reading;
    std::uint64_t topologyGeneration = 0;
    Date observedAt;
    bool operator==(const DDCCIBrightnessRecoveryObservation&) const = default;
};

struct DDCCIBrightnessScheduledRecoveryAction {
    enum class Case { clearWithoutWrite, relinquishExternalOverride, restoreOriginal, manualReview };

    Case kind = Case::manualReview;
    std::string displayIdentityHMACSHA256;
    // For restoreOriginal only.
    std::uint16_t originalValue = 0;
    // Taken from the reading, which by then has been found equal to the entry's maximum.
    std::uint16_t maximumValue = 0;

    static DDCCIBrightnessScheduledRecoveryAction of(Case kind, std::string identity) { return {kind, std::move(identity), 0, 0}; }
    bool operator==(const DDCCIBrightnessScheduledRecoveryAction&) const = default;
};

struct DDCCIBrightnessRecoverySchedule {
    DDCCIBrightnessRecoverySchedulerState state;
    std::vector<DDCCIBrightnessScheduledRecoveryAction> actions;
    // Sorted, and empty when the journal goes to review.
    std::vector<std::string> missingDisplayIdentityHMACSHA256;
    bool operator==(const DDCCIBrightnessRecoverySchedule&) const = default;
};

// Decides, per journal entry, what recovery can do now and when to look again for displays that
// are not there; remembers nothing itself.
namespace DDCCIBrightnessRecoverySchedulerPolicy {

inline constexpr double readingFreshness = 5;
inline constexpr double minimumEventSpacing = 1;
inline constexpr std::int64_t maximumTimedAttempts = 5;

// The wait before timed attempt 1 to 5.
double retryInterval(std::int64_t attempt);

DDCCIBrightnessRecoverySchedule schedule(const std::optional<DDCCIBrightnessRecoverySchedulerState>& previous,
                                         DDCCIBrightnessRecoverySchedulerTrigger trigger,
                                         const DDCCIBrightnessRecoveryJournal& journal,
                                         const std::optional<std::string>& currentBootIdentifier,
                                         std::uint64_t topologyGeneration,
                                         const std::vector<DDCCIBrightnessRecoveryObservation>& observations, Date now);

}  // namespace DDCCIBrightnessRecoverySchedulerPolicy

}  // namespace zolvat
