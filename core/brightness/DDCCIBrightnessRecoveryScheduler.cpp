/*
 * Works out one round of recovery for a whole journal from the previous state, a trigger and
 * recent readings. It first digests the journal to see whether the previous state belongs to it,
 * and if so that state can end the round early: under review, too soon, or waiting for an event.
 * Otherwise each entry is matched to its readings and becomes an action, a missing display or a
 * reason for review. One reason for review sends the whole journal there. Missing displays set the
 * next timed attempt.
 */
#include "core/brightness/DDCCIBrightnessRecoveryScheduler.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace zolvat {

namespace {
// Names stand in the order of the enumerators, here and in the phase list below; a new enumerator
// needs its name at the same position.
constexpr std::array<std::string_view, 5> kTriggerNames{"launch", "timer", "topologyChanged", "screenWake",
                                                        "userRequestedRetry"};
constexpr std::array<std::string_view, 3> kSchedulerPhaseNames{"active", "waitingForExternalEvent", "manualReview"};
constexpr std::array<double, 5> kRetryIntervals{1, 2, 5, 15, 60};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessRecoverySchedulerTrigger, kTriggerNames)
ZOLVAT_DEFINE_ENUM_TEXT(DDCCIBrightnessRecoverySchedulerPhase, kSchedulerPhaseNames)

namespace DDCCIBrightnessRecoverySchedulerPolicy {

namespace {

using Trigger = DDCCIBrightnessRecoverySchedulerTrigger;
using SchedulerPhase = DDCCIBrightnessRecoverySchedulerPhase;
using Action = DDCCIBrightnessScheduledRecoveryAction;
using SchedulerState = DDCCIBrightnessRecoverySchedulerState;

bool isExternalEvent(Trigger trigger) {
    return trigger == Trigger::topologyChanged || trigger == Trigger::screenWake || trigger == Trigger::userRequestedRetry;
}

// Keeps journal order and repeats an identity that occurs twice, unlike the review list at the end
// of schedule, which is sorted and free of duplicates.
std::vector<Action> manualReviewOfEveryEntry(const DDCCIBrightnessRecoveryJournal& journal) {
    std::vector<Action> actions;
    for (const auto& entry : journal.entries) actions.push_back(Action::of(Action::Case::manualReview, entry.displayIdentityHMACSHA256));
    return actions;
}

bool actionByIdentity(const Action& a, const Action& b) { return a.displayIdentityHMACSHA256 < b.displayIdentityHMACSHA256; }

}  // namespace

// Attempt 1 reads index 0. Attempt 0 wraps to a huge index and attempt 6 gives index 5, so at()
// throws std::out_of_range for both.
double retryInterval(std::int64_t attempt) { return kRetryIntervals.at(static_cast<std::size_t>(attempt - 1)); }

DDCCIBrightnessRecoverySchedule schedule(const std::optional<SchedulerState>& previous, Trigger trigger,
                                         const DDCCIBrightnessRecoveryJournal& journal,
                                         const std::optional<std::string>& currentBootIdentifier,
                                         std::uint64_t topologyGeneration,
                                         const std::vector<DDCCIBrightnessRecoveryObservation>& observations, Date now) {
    std::optional<std::string> digest = DDCCIBrightnessRecoveryCodec::journalSHA256(journal, now);
    if (!digest) {
        return {SchedulerState{std::string(64, '0'), 0, SchedulerPhase::manualReview, now, std::nullopt}, manualReviewOfEveryEntry(journal), {}};
    }

    const bool sameJournal = previous && previous->journalSHA256 == *digest;
    if (sameJournal) {
        // With the clock behind the last evaluation, the saved times can no longer measure any
        // wait, so the journal goes to review. Equal times pass.
        if (now < previous->lastEvaluatedAt) {
            return {SchedulerState{*digest, 0, SchedulerPhase::manualReview, now, std::nullopt}, manualReviewOfEveryEntry(journal), {}};
        }
        bool spacing = false;
        switch (previous->phase) {
            // Review is final for this digest: no trigger restarts recovery until the journal
            // itself changes, and the actions are not issued a second time.
            case SchedulerPhase::manualReview: return {*previous, {}, {}};
            case SchedulerPhase::waitingForExternalEvent:
                if (trigger == Trigger::timer) return {*previous, {}, {}};
                spacing = isExternalEvent(trigger);
                break;
            case SchedulerPhase::active:
                // An early timer changes nothing, so it does not use up an attempt.
                if (trigger == Trigger::timer && previous->nextEvaluationAt && now < *previous->nextEvaluationAt) {
                    return {*previous, {}, {}};
                }
                spacing = isExternalEvent(trigger);
                break;
        }
        if (spacing && now.timeIntervalSince(previous->lastEvaluatedAt) < minimumEventSpacing) {
            // lastEvaluatedAt stays as it was, so a burst of events cannot keep pushing the
            // evaluation back. After an evaluation at 10.0, events at 10.4 and 10.8 both give a
            // next evaluation at 11.0.
            return {SchedulerState{*digest, previous->attempt, SchedulerPhase::active, previous->lastEvaluatedAt,
                          previous->lastEvaluatedAt + minimumEventSpacing},
                    {},
                    {}};
        }
    }

    const bool bootMatches = currentBootIdentifier && *currentBootIdentifier == journal.bootIdentifier;
    bool needsReview = !bootMatches;
    std::vector<Action> actions;
    std::vector<std::string> missing;
    for (const auto& entry : journal.entries) {
        std::vector<const DDCCIBrightnessRecoveryObservation*> usable;
        for (const auto& observation : observations) {
            const double age = now.timeIntervalSince(observation.observedAt);
            // A reading from another topology generation, from the future or older than
            // readingFreshness is ignored, as if the display had not been read. An age of exactly
            // 5 still counts.
            if (observation.displayIdentityHMACSHA256 == entry.displayIdentityHMACSHA256 &&
                observation.topologyGeneration == topologyGeneration && age >= 0 && age <= readingFreshness) {
                usable.push_back(&observation);
            }
        }
        if (usable.empty()) {
            missing.push_back(entry.displayIdentityHMACSHA256);
            continue;
        }
        const DDCCIBrightnessReading& reading = usable.front()->reading;
        // Two usable readings for one identity leave it unclear which display is meant, even when
        // their values agree, so neither is used.
        if (usable.size() > 1 || !bootMatches || reading.maximumValue != entry.maximumValue) {
            needsReview = true;
            continue;
        }
        if (reading.currentValue == entry.originalValue) {
            actions.push_back(Action::of(Action::Case::clearWithoutWrite, entry.displayIdentityHMACSHA256));
        } else if (reading.currentValue == entry.targetValue) {
            actions.push_back({Action::Case::restoreOriginal, entry.displayIdentityHMACSHA256, entry.originalValue, reading.maximumValue});
        } else {
            actions.push_back(Action::of(Action::Case::relinquishExternalOverride, entry.displayIdentityHMACSHA256));
        }
    }

    // Actions already collected for other entries are dropped here, so a journal under review is
    // never partly recovered.
    if (needsReview) {
        std::set<std::string> identities;
        for (const auto& entry : journal.entries) identities.insert(entry.displayIdentityHMACSHA256);
        std::vector<Action> review;
        for (const auto& identity : identities) review.push_back(Action::of(Action::Case::manualReview, identity));
        return {SchedulerState{*digest, previous ? previous->attempt : 0, SchedulerPhase::manualReview, now, std::nullopt}, review, {}};
    }

    SchedulerState state{*digest, 0, SchedulerPhase::active, now, std::nullopt};
    if (!missing.empty()) {
        // Timers that keep finding a display missing wait 1, 2, 5, 15 and 60; the next one makes
        // attempt 6, which exceeds the limit and stops the timed retries. Any other trigger, or a
        // changed journal, starts again at 1.
        state.attempt = (trigger == Trigger::timer && sameJournal) ? previous->attempt + 1 : 1;
        if (state.attempt > maximumTimedAttempts) {
            state.phase = SchedulerPhase::waitingForExternalEvent;
        } else {
            state.nextEvaluationAt = now + retryInterval(state.attempt);
        }
    }
    // Sorting by identity makes the result independent of the order of entries in the journal.
    std::stable_sort(actions.begin(), actions.end(), actionByIdentity);
    std::sort(missing.begin(), missing.end());
    return {state, actions, missing};
}

}  // namespace DDCCIBrightnessRecoverySchedulerPolicy

}  // namespace zolvat
