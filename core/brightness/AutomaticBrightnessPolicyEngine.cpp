/*
 * Plans which displays to dim or restore from presence, display snapshots and ownership records,
 * without writing anything itself. The plan function first refuses a locked state or bad input,
 * then returns an empty plan while the session is inactive or the display asleep. Next it requires
 * each owned display to be present and controllable, and separates records still at their dimmed
 * value from those to relinquish. Only then does it choose restores, nothing, or new dims. The
 * rest defines the coding of the plan's types.
 */
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>

#include "base/RecordCoding.hpp"
#include "core/brightness/BrightnessControlTransaction.hpp"

namespace zolvat {

namespace {

constexpr std::array<std::string_view, 2> kBrightnessKindNames{"dim", "restore"};
constexpr std::array<std::string_view, 5> kBrightnessBlockerNames{"invalidDisplaySnapshot", "recoveryJournalUnavailable",
                                                        "ownedDisplayUnavailable", "ownedDisplayNoLongerQualified",
                                                        "previousUnsafeFailure"};

// One table serves both encode and decode, so the two directions cannot drift apart in their keys.
const auto kOwnershipFields = recordFields<AutomaticBrightnessOwnership>(
    field("displayID", &AutomaticBrightnessOwnership::displayID),
    field("originalValue", &AutomaticBrightnessOwnership::originalValue),
    field("dimmedValue", &AutomaticBrightnessOwnership::dimmedValue),
    field("acquiredAt", &AutomaticBrightnessOwnership::acquiredAt));

const auto kDisplaySnapshotFields = recordFields<AutomaticBrightnessDisplaySnapshot>(
    field("displayID", &AutomaticBrightnessDisplaySnapshot::displayID),
    field("value", &AutomaticBrightnessDisplaySnapshot::value),
    field("isControlQualified", &AutomaticBrightnessDisplaySnapshot::isControlQualified),
    field("brightnessStep", &AutomaticBrightnessDisplaySnapshot::brightnessStep));

const auto kMutationFields = recordFields<AutomaticBrightnessMutation>(
    field("kind", &AutomaticBrightnessMutation::kind), field("displayID", &AutomaticBrightnessMutation::displayID),
    field("targetValue", &AutomaticBrightnessMutation::targetValue),
    field("originalValue", &AutomaticBrightnessMutation::originalValue));

// The mutation list is left empty, so a blocked plan asks for no brightness change.
AutomaticBrightnessPlan blocked(AutomaticBrightnessBlocker blocker, std::set<std::uint64_t> relinquished = {}) {
    return AutomaticBrightnessPlan{{}, std::move(relinquished), blocker};
}

bool isBrightnessFraction(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// A missing step counts as 0.0 and leaves the comparison without a step size to work with.
bool isAt(const AutomaticBrightnessDisplaySnapshot& snapshot, double value) {
    return BrightnessControlTransaction::reaches(snapshot.value, value, snapshot.brightnessStep.value_or(0.0));
}

// A panel of so few levels that its level nearest the ceiling is off (a backlight of one level):
// dimming it while the person is away would black the screen out, so it is left as it is.
bool dimsToOff(const AutomaticBrightnessDisplaySnapshot& snapshot, double ceiling) {
    // A ceiling of 0.3 with a step of 1.0 rounds to level 0, so the display would go off; with a
    // step of 0.25 it gives 1.2, which rounds to level 1. An unknown or zero step returns false
    // before the division matters.
    const double step = snapshot.brightnessStep.value_or(0.0);
    return std::isfinite(step) && step > 0.0 && std::round(ceiling / step) == 0.0;
}

// The dimmed value may equal the original but not exceed it, and both must lie from 0 to 1. An
// acquisition time equal to now passes; a later one fails.
bool isWellFormedOwnership(const AutomaticBrightnessOwnership& record, Date now) {
    return std::isfinite(record.originalValue) && std::isfinite(record.dimmedValue) && 0.0 <= record.dimmedValue &&
           record.dimmedValue <= record.originalValue && record.originalValue <= 1.0 && !(record.acquiredAt > now);
}

void sortByDisplay(std::vector<AutomaticBrightnessMutation>& mutations) {
    std::sort(mutations.begin(), mutations.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(AutomaticBrightnessMutationKind, kBrightnessKindNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(AutomaticBrightnessMutationKind)
ZOLVAT_DEFINE_ENUM_TEXT(AutomaticBrightnessBlocker, kBrightnessBlockerNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(AutomaticBrightnessBlocker)

AutomaticBrightnessPolicy::AutomaticBrightnessPolicy(double ceiling) {
    // NaN needs its own test because it compares false with everything. It becomes the minimum,
    // while positive infinity falls to the maximum below.
    if (std::isnan(ceiling) || ceiling < minimumCeiling) {
        dimCeiling = minimumCeiling;
    } else {
        dimCeiling = std::min(ceiling, maximumCeiling);
    }
}

void Coding<AutomaticBrightnessOwnership>::encode(Encoder& encoder, const AutomaticBrightnessOwnership& value) {
    kOwnershipFields.encode(encoder, value);
}
AutomaticBrightnessOwnership Coding<AutomaticBrightnessOwnership>::decode(const Decoder& decoder) {
    return kOwnershipFields.decode(decoder);
}

void Coding<AutomaticBrightnessDisplaySnapshot>::encode(Encoder& encoder,
                                                        const AutomaticBrightnessDisplaySnapshot& value) {
    kDisplaySnapshotFields.encode(encoder, value);
}
AutomaticBrightnessDisplaySnapshot Coding<AutomaticBrightnessDisplaySnapshot>::decode(const Decoder& decoder) {
    return kDisplaySnapshotFields.decode(decoder);
}

void Coding<AutomaticBrightnessPolicy>::encode(Encoder& encoder, const AutomaticBrightnessPolicy& value) {
    encoder.encode("dimCeiling", value.dimCeiling);
}
AutomaticBrightnessPolicy Coding<AutomaticBrightnessPolicy>::decode(const Decoder& decoder) {
    AutomaticBrightnessPolicy policy;
    policy.dimCeiling = decoder.decode<double>("dimCeiling");
    return policy;
}

void Coding<AutomaticBrightnessMutation>::encode(Encoder& encoder, const AutomaticBrightnessMutation& value) {
    kMutationFields.encode(encoder, value);
}
AutomaticBrightnessMutation Coding<AutomaticBrightnessMutation>::decode(const Decoder& decoder) {
    return kMutationFields.decode(decoder);
}

void Coding<AutomaticBrightnessPlan>::encode(Encoder& encoder, const AutomaticBrightnessPlan& value) {
    encoder.encode("mutations", value.mutations);
    // The set is written as an array in ascending order of ID.
    encoder.encode("relinquishedDisplayIDs",
                   std::vector<std::uint64_t>(value.relinquishedDisplayIDs.begin(), value.relinquishedDisplayIDs.end()));
    encoder.encodeIfPresent("blocker", value.blocker);
}
AutomaticBrightnessPlan Coding<AutomaticBrightnessPlan>::decode(const Decoder& decoder) {
    AutomaticBrightnessPlan plan;
    plan.mutations = decoder.decode<std::vector<AutomaticBrightnessMutation>>("mutations");
    // Repeated IDs in the input collapse into one set entry.
    for (std::uint64_t id : decoder.decode<std::vector<std::uint64_t>>("relinquishedDisplayIDs")) {
        plan.relinquishedDisplayIDs.insert(id);
    }
    plan.blocker = decoder.decodeIfPresent<AutomaticBrightnessBlocker>("blocker");
    return plan;
}

namespace AutomaticBrightnessPolicyEngine {

AutomaticBrightnessPlan plan(bool isEnabled, PresenceState presence,
                             const std::vector<AutomaticBrightnessDisplaySnapshot>& displays,
                             const std::vector<AutomaticBrightnessOwnership>& ownership, bool isRecoveryJournalReady,
                             bool isUnsafeLocked, Date now, const AutomaticBrightnessPolicy& policy) {
    using Blocker = AutomaticBrightnessBlocker;
    // Tested before any input, so a lock left by an earlier failure wins over every other outcome.
    if (isUnsafeLocked) return blocked(Blocker::previousUnsafeFailure);

    // The map points into displays, which must stay unchanged during the call. The emplace below
    // also detects a display listed twice.
    std::map<std::uint64_t, const AutomaticBrightnessDisplaySnapshot*> snapshots;
    for (const auto& snapshot : displays) {
        if (!isBrightnessFraction(snapshot.value) || !snapshots.emplace(snapshot.displayID, &snapshot).second) {
            return blocked(Blocker::invalidDisplaySnapshot);
        }
    }
    std::set<std::uint64_t> owned;
    for (const auto& record : ownership) {
        // A malformed or repeated record blocks the whole plan and shares the blocker used for bad
        // snapshots.
        if (!isWellFormedOwnership(record, now) || !owned.insert(record.displayID).second) {
            return blocked(Blocker::invalidDisplaySnapshot);
        }
    }

    // This comes before the availability checks, so an owned display missing during sleep neither
    // blocks the plan nor loses its record.
    if (presence == PresenceState::sessionInactive || presence == PresenceState::displayAsleep) return {};

    for (const auto& record : ownership) {
        auto found = snapshots.find(record.displayID);
        // One missing or unqualified owned display blocks the entire plan, restores of the others
        // included. Passing this loop also guarantees that the at() lookup below finds its entry.
        if (found == snapshots.end()) return blocked(Blocker::ownedDisplayUnavailable);
        if (!found->second->isControlQualified) return blocked(Blocker::ownedDisplayNoLongerQualified);
    }

    // A display whose value moved since it was dimmed was changed by someone else: accept that.
    AutomaticBrightnessPlan result;
    // These pointers refer to the caller's records and are used only within this call.
    std::vector<const AutomaticBrightnessOwnership*> retained;
    for (const auto& record : ownership) {
        if (!isAt(*snapshots.at(record.displayID), record.dimmedValue)) {
            result.relinquishedDisplayIDs.insert(record.displayID);
        } else {
            retained.push_back(&record);
        }
    }

    // Switching the feature off restores just as the person's return does, whatever presence says
    // by then. Relinquished displays are absent from retained, so their changed brightness is
    // kept.
    if (!isEnabled || presence == PresenceState::active) {
        for (const auto* record : retained) {
            result.mutations.push_back({AutomaticBrightnessMutationKind::restore, record->displayID,
                                        record->originalValue, record->originalValue});
        }
        sortByDisplay(result.mutations);
        return result;
    }
    // Idle neither dims nor restores, but the relinquishments found above still go out with the
    // plan.
    if (presence == PresenceState::idle) return result;

    for (const auto& snapshot : displays) {
        // The owned set still contains displays relinquished in this pass, so one just changed by
        // hand is not dimmed again by the same plan. With a ceiling of 0.3, a free display at 0.8
        // gets target 0.3 and original 0.8, while one at 0.2 is left alone because dimming must
        // never brighten.
        if (snapshot.isControlQualified && !owned.contains(snapshot.displayID) &&
            !isAt(snapshot, policy.dimCeiling) && snapshot.value > policy.dimCeiling &&
            !dimsToOff(snapshot, policy.dimCeiling)) {
            result.mutations.push_back(
                {AutomaticBrightnessMutationKind::dim, snapshot.displayID, policy.dimCeiling, snapshot.value});
        }
    }
    sortByDisplay(result.mutations);
    // The journal is needed only when something is to be dimmed; restores have already returned
    // above. The dims are dropped, but the relinquished IDs are passed on.
    if (!result.mutations.empty() && !isRecoveryJournalReady) {
        return blocked(Blocker::recoveryJournalUnavailable, std::move(result.relinquishedDisplayIDs));
    }
    return result;
}

}  // namespace AutomaticBrightnessPolicyEngine

}  // namespace zolvat
