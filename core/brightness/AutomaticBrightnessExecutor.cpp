/*
 * Carries out a brightness plan through two caller-supplied steps, one that saves the ownership
 * list and one that writes a display. Ownership is held in a map by display ID, from which
 * relinquished displays are dropped first. Restores write first and save afterwards, while dims
 * save first and write afterwards. A failed dim rolls back the earlier ones, and the result
 * reports the ownership left and whether the journal matches it.
 */
#include "core/brightness/AutomaticBrightnessExecutor.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 6> kExecutionStatusNames{"noChange",     "dimmed",       "restored",
                                                       "externalOverrideAccepted", "failedSafely", "unsafeLocked"};
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(AutomaticBrightnessExecutionStatus, kExecutionStatusNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(AutomaticBrightnessExecutionStatus)

AutomaticBrightnessExecutionResult::AutomaticBrightnessExecutionResult(
    AutomaticBrightnessExecutionStatus status, std::vector<AutomaticBrightnessOwnership> ownership,
    std::optional<BrightnessControlFailure> failure, bool journalSynchronized)
    : status(status), ownership(std::move(ownership)), failure(failure), journalSynchronized(journalSynchronized) {
    // The parameter has the same name and has been moved from, so this-> is needed to reach the
    // member. Lists handed back from the caller may be unsorted, unlike those built from the map.
    std::stable_sort(this->ownership.begin(), this->ownership.end(),
                     [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
}

namespace AutomaticBrightnessExecutor {

namespace {

using ExecutionStatus = AutomaticBrightnessExecutionStatus;
using Index = std::map<std::uint64_t, AutomaticBrightnessOwnership>;

std::vector<AutomaticBrightnessOwnership> listed(const Index& index) {
    std::vector<AutomaticBrightnessOwnership> out;
    for (const auto& [id, record] : index) out.push_back(record);
    return out;
}

// Either sign is enough: the display was not put back, or the reason itself is a failed rollback.
bool isUnsafeRestoreFailure(const BrightnessControlTransactionResult::Failed& failure) {
    return !failure.restored || failure.reason == BrightnessControlFailure::rollbackFailed;
}

}  // namespace

AutomaticBrightnessExecutionResult execute(const AutomaticBrightnessPlan& plan,
                                           const std::vector<AutomaticBrightnessOwnership>& ownership, Date now,
                                           const PersistStep& persist, const WriteStep& write) {
    if (plan.blocker) return {ExecutionStatus::unsafeLocked, ownership, std::nullopt, true};

    Index index;
    for (const auto& record : ownership) {
        // Two records for one display leave its original value ambiguous, so nothing is written or
        // saved.
        if (!index.emplace(record.displayID, record).second) return {ExecutionStatus::unsafeLocked, ownership, std::nullopt, false};
    }
    for (std::uint64_t id : plan.relinquishedDisplayIDs) index.erase(id);

    std::vector<AutomaticBrightnessMutation> dims;
    std::vector<AutomaticBrightnessMutation> restores;
    for (const auto& mutation : plan.mutations) {
        (mutation.kind == AutomaticBrightnessMutationKind::dim ? dims : restores).push_back(mutation);
    }

    // A plan must go one way, since the two directions need opposite orders of saving and writing.
    if (!dims.empty() && !restores.empty()) return {ExecutionStatus::unsafeLocked, listed(index), std::nullopt, false};

    if (dims.empty() && restores.empty()) {
        if (plan.relinquishedDisplayIDs.empty()) return {ExecutionStatus::noChange, listed(index), std::nullopt, true};
        // With nothing to write, the shortened list still has to be saved so the journal forgets
        // the displays given up.
        const bool saved = persist(listed(index));
        return {ExecutionStatus::externalOverrideAccepted, listed(index), std::nullopt, saved};
    }

    if (!restores.empty()) {
        std::optional<BrightnessControlFailure> firstFailure;
        bool unsafe = false;
        // A failure does not stop the loop, so the other displays still get their brightness back.
        // The failed display stays in the index and therefore in the journal.
        for (const auto& restore : restores) {
            BrightnessControlTransactionResult result = write(restore.displayID, restore.targetValue);
            if (const auto* failed = result.failure()) {
                if (!firstFailure) firstFailure = failed->reason;
                unsafe = unsafe || isUnsafeRestoreFailure(*failed);
            } else {
                index.erase(restore.displayID);
            }
        }
        const bool saved = persist(listed(index));
        // An unsafe failure outranks an ordinary one, even when the first failure recorded was
        // harmless.
        const ExecutionStatus status = unsafe ? ExecutionStatus::unsafeLocked : firstFailure ? ExecutionStatus::failedSafely : ExecutionStatus::restored;
        return {status, listed(index), firstFailure, saved};
    }

    // Write-ahead: the journal names every display of the plan before any is touched.
    for (const auto& dim : dims) {
        index[dim.displayID] = AutomaticBrightnessOwnership{dim.displayID, dim.originalValue, dim.targetValue, now};
    }
    const std::vector<AutomaticBrightnessOwnership> persisted = listed(index);
    // No display has been touched yet, so the caller's own list is returned, without the planned
    // dims.
    if (!persist(persisted)) return {ExecutionStatus::failedSafely, ownership, std::nullopt, false};

    std::size_t failedAt = dims.size();
    BrightnessControlTransactionResult::Failed failure;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        BrightnessControlTransactionResult result = write(dims[i].displayID, dims[i].targetValue);
        if (const auto* failed = result.failure()) {
            failedAt = i;
            failure = *failed;
            break;
        }
    }
    if (failedAt == dims.size()) return {ExecutionStatus::dimmed, persisted, std::nullopt, true};

    bool rollbackFailed = false;
    // Undoes the earlier dims in reverse: if the third write fails, failedAt is 2 and indices 1
    // and 0 are rewritten. The failed display is not, because its own result says whether it was
    // restored.
    for (std::size_t i = failedAt; i-- > 0;) {
        if (!write(dims[i].displayID, dims[i].originalValue).isSucceeded()) rollbackFailed = true;
    }
    if (rollbackFailed || !failure.restored) {
        // Every planned record is kept, even for displays never reached, so the list still matches
        // the journal and no original value is lost.
        return {ExecutionStatus::unsafeLocked, persisted, BrightnessControlFailure::rollbackFailed, true};
    }
    // All dims are undone or never happened, so their records can go.
    for (const auto& dim : dims) index.erase(dim.displayID);
    const bool saved = persist(listed(index));
    return {ExecutionStatus::failedSafely, listed(index), failure.reason, saved};
}

}  // namespace AutomaticBrightnessExecutor

}  // namespace zolvat
