/*
 * Turns one observation of a process, file, transfer or external signal into a verdict of
 * satisfied, pending or failed by comparing it with the authorized target. Each evaluate function
 * runs its checks in a fixed order and returns at the first one that decides, so that order
 * settles which status and code come out. Failed means the observation contradicts the target or
 * can no longer be tied to it; pending leaves room for a later observation. A verdict becomes
 * evidence for a clause through its evidence method. Nothing is kept between calls, so the caller
 * passes in the earlier read that file stability needs.
 */
#include "core/sentinel/SentinelObservationEvaluator.hpp"

#include <algorithm>

#include "base/ASCII.hpp"
#include "base/Unicode.hpp"

namespace zolvat {

namespace {
using ObservationCode = SentinelObservationCode;
using EvidenceStatus = SentinelEvidenceStatus;

// Kept in the same order as the enumerators of SentinelObservationCode. These texts end up in the
// evidence, so a changed spelling no longer matches evidence stored before.
constexpr std::array<std::string_view, 17> kObservationCodeNames{
    "processStillRunning",   "processIdentityMismatch",  "processExited",
    "processExitedSuccessfully", "processExitStatusUnavailable", "processExitedWithError",
    "fileMissing",           "fileChanged",              "fileStable",
    "fileMetadataMismatch",  "fileHashRequired",         "transferIncomplete",
    "transferComplete",      "transferErrorStatusUnavailable", "transferReportedError",
    "externalSignalMismatch", "externalSignalMatched",
};

SentinelObservationVerdict verdict(EvidenceStatus status, ObservationCode code, std::string summary) {
    return SentinelObservationVerdict{status, code, std::move(summary)};
}

// Texts are equal as Unicode strings: canonically equivalent sequences match.
bool sameText(std::string_view a, std::string_view b) {
    return a == b || Unicode::normalizedNFC(a) == Unicode::normalizedNFC(b);
}

// An absent snapshot, something other than a regular file, and a read of another location all
// count alike as no usable read.
bool isFromLocation(const std::optional<SentinelFileSnapshot>& snapshot, const URL& location) {
    return snapshot && snapshot->isRegularFile &&
           SentinelObservationEvaluator::sameFileLocation(snapshot->fileURL, location);
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelObservationCode, kObservationCodeNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelObservationCode)

SentinelEvidence SentinelObservationVerdict::evidence(UUID conditionID, Date observedAt,
                                                      std::string sourceIdentifier) const {
    // The summary is copied, so one verdict can yield evidence more than once; each result differs
    // at least in its random identifier.
    return SentinelEvidence{UUID::random(), conditionID, observedAt,
                            status,         std::move(sourceIdentifier), summary,
                            std::string(toString(code))};
}

namespace SentinelObservationEvaluator {

bool sameFileLocation(const URL& a, const URL& b) { return a.standardized() == b.standardized(); }

bool sameDigest(std::string_view a, std::string_view b) { return asciiLowercased(a) == asciiLowercased(b); }

SentinelObservationVerdict evaluateProcess(const SentinelProcessIdentity& identity,
                                           const SentinelProcessObservation& observation) {
    // A process identifier can be reused by the system, so the executable and the exact start time
    // must agree too. A missing executable or start time counts as a mismatch.
    bool sameProcess = observation.processIdentifier == identity.processIdentifier && observation.executableURL &&
                       sameFileLocation(*observation.executableURL, identity.executableURL) &&
                       observation.startedAt && *observation.startedAt == identity.startedAt;
    if (!sameProcess) {
        return verdict(EvidenceStatus::failed, ObservationCode::processIdentityMismatch,
                       "The observed process no longer matches the authorized identity.");
    }
    // Fails even though the identity fields matched, because an unavailable state gives nothing
    // further to judge.
    if (std::holds_alternative<SentinelProcessState::Unavailable>(observation.state.value)) {
        return verdict(EvidenceStatus::failed, ObservationCode::processIdentityMismatch, "The process identity can no longer be verified.");
    }
    if (std::holds_alternative<SentinelProcessState::Running>(observation.state.value)) {
        return verdict(EvidenceStatus::pending, ObservationCode::processStillRunning, "The process is still running.");
    }
    // Running and Unavailable have returned above, so Exited is the alternative left; a new state
    // needs its own branch before this line, or std::get throws.
    const auto& exited = std::get<SentinelProcessState::Exited>(observation.state.value);
    // Without an exit code the requirement decides: successfulExit stays pending, while otherwise
    // the exit itself is enough and the summary says success was not verified.
    if (!exited.exitCode) {
        if (identity.completionRequirement == SentinelProcessCompletionRequirement::successfulExit) {
            return verdict(EvidenceStatus::pending, ObservationCode::processExitStatusUnavailable,
                           "The process exited, but a trusted success status was not available.");
        }
        return verdict(EvidenceStatus::satisfied, ObservationCode::processExited,
                       "The process termination was observed; success was not verified.");
    }
    // A known exit code is judged without regard to the completion requirement: 0 satisfies, and 1
    // fails the clause under either setting.
    if (*exited.exitCode == 0) {
        return verdict(EvidenceStatus::satisfied, ObservationCode::processExitedSuccessfully, "The process exited successfully.");
    }
    return verdict(EvidenceStatus::failed, ObservationCode::processExitedWithError,
                   "The process exited with status " + std::to_string(*exited.exitCode) + ".");
}

SentinelObservationVerdict evaluateFile(const SentinelFileCondition& condition,
                                        const std::optional<SentinelFileSnapshot>& previous,
                                        const std::optional<SentinelFileSnapshot>& current) {
    // On the first read of a clause there is no previous snapshot, so the result is pending until
    // a second read arrives.
    if (!isFromLocation(previous, condition.fileURL) || !isFromLocation(current, condition.fileURL)) {
        return verdict(EvidenceStatus::pending, ObservationCode::fileMissing, "Two trusted file reads are required.");
    }
    double interval = current->observedAt.timeIntervalSince(previous->observedAt);
    // With a quiet period of 10 seconds, reads at 100 and 106 give 6 and stay pending even if size
    // and date agree; reads at 100 and 110 pass. The fileChanged code therefore also covers a wait
    // that is merely too short.
    if (interval < condition.quietPeriod || current->byteCount != previous->byteCount ||
        current->modificationDate != previous->modificationDate) {
        return verdict(EvidenceStatus::pending, ObservationCode::fileChanged, "The file is still changing.");
    }
    // Compared only once the file has been quiet, so a file still growing towards its expected
    // size is not failed early.
    if (condition.expectedByteCount && *condition.expectedByteCount != current->byteCount) {
        return verdict(EvidenceStatus::failed, ObservationCode::fileMetadataMismatch, "The file size does not match.");
    }
    if (condition.expectedSHA256) {
        // A missing digest is pending, not failed: the code tells the caller that the content
        // still has to be hashed.
        if (!current->sha256) return verdict(EvidenceStatus::pending, ObservationCode::fileHashRequired, "SHA-256 verification is pending.");
        if (!sameDigest(*current->sha256, *condition.expectedSHA256)) {
            return verdict(EvidenceStatus::failed, ObservationCode::fileMetadataMismatch, "The SHA-256 digest does not match.");
        }
    }
    return verdict(EvidenceStatus::satisfied, ObservationCode::fileStable, "The file is stable and verified.");
}

SentinelObservationVerdict evaluateTransfer(const SentinelTransferCondition& condition,
                                            const SentinelTransferSnapshot& snapshot) {
    // Comes before the items, so a reported error fails the transfer even when each file is in
    // place. When the condition does not ask for this, reported errors are not looked at.
    if (condition.requireNoReportedErrors) {
        if (!snapshot.errorReportingAvailable) {
            return verdict(EvidenceStatus::pending, ObservationCode::transferErrorStatusUnavailable,
                           "The transfer source has not supplied a trusted error status.");
        }
        if (!snapshot.reportedErrors.empty()) {
            return verdict(EvidenceStatus::failed, ObservationCode::transferReportedError, "The transfer source reported an error.");
        }
    }
    // Item order matters: if the first item is missing and the second has a wrong digest, the
    // verdict is pending for the first, not failed for the second. An empty list would fall
    // through to satisfied; the authorizer refuses such a manifest.
    for (const auto& item : condition.items) {
        auto incomplete = [] { return verdict(EvidenceStatus::pending, ObservationCode::transferIncomplete, "The transfer is incomplete."); };
        auto entry = snapshot.filesByRelativePath.find(item.relativePath);
        if (entry == snapshot.filesByRelativePath.end()) return incomplete();
        const SentinelFileSnapshot& file = entry->second;
        // The map key alone is not enough: the snapshot must also point at this item's place under
        // the destination folder.
        URL expectedLocation = condition.destinationDirectory.appendingPath(item.relativePath);
        if (!file.isRegularFile || !sameFileLocation(file.fileURL, expectedLocation)) return incomplete();
        // A digest comes only with a file that has stopped changing: one that differs from its
        // item then is the wrong file, not one still arriving.
        if (item.expectedSHA256 && file.sha256) {
            if (file.byteCount != item.expectedByteCount) {
                return verdict(EvidenceStatus::failed, ObservationCode::fileMetadataMismatch, "The file size does not match.");
            }
            if (!sameDigest(*file.sha256, *item.expectedSHA256)) {
                return verdict(EvidenceStatus::failed, ObservationCode::fileMetadataMismatch, "A transferred file hash does not match.");
            }
        }
        // Reached with a differing size only when no digest can settle the matter. Of 1000
        // expected bytes, 400 seen means still arriving, hence pending.
        if (file.byteCount != item.expectedByteCount) return incomplete();
        if (item.expectedSHA256 && !file.sha256) {
            return verdict(EvidenceStatus::pending, ObservationCode::fileHashRequired, "Transfer hashes are pending.");
        }
    }
    // An item without an expected digest has passed on location, file kind and size alone.
    return verdict(EvidenceStatus::satisfied, ObservationCode::transferComplete, "Every transfer item is verified.");
}

SentinelObservationVerdict evaluateExternalSignal(const SentinelExternalSignal& signal,
                                                  const SentinelExternalSignalObservation& observation) {
    // A wrong source fails, whereas a wrong value from the right source stays pending below. Both
    // carry the externalSignalMismatch code, so the status is what tells them apart.
    if (!sameText(observation.connectorIdentifier, signal.connectorIdentifier) ||
        !sameText(observation.signalIdentifier, signal.signalIdentifier)) {
        return verdict(EvidenceStatus::failed, ObservationCode::externalSignalMismatch,
                       "The signal source does not match the authorized identity.");
    }
    if (sameText(observation.value, signal.expectedValue)) {
        return verdict(EvidenceStatus::satisfied, ObservationCode::externalSignalMatched, "The exact authorized signal value was received.");
    }
    return verdict(EvidenceStatus::pending, ObservationCode::externalSignalMismatch, "The expected signal value has not been received.");
}

}  // namespace SentinelObservationEvaluator

}  // namespace zolvat
