#pragma once

// An admitted restoration plan turned into SMC writes, each passed through a write gate built
// from the same plan, and a fresh read-back proving every fan is automatic again.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/CaseError.hpp"
#include "base/Duration.hpp"
#include "core/fan/FanAutomaticRestorationPlan.hpp"
#include "core/fan/FanRecoveryModeEvidence.hpp"

namespace zolvat {

struct FanAutomaticRestorationKeyMetadata {
    std::string dataType;  // the 4-character code as the SMC reports it, trailing spaces kept
    std::int64_t dataSize = 0;

    bool operator==(const FanAutomaticRestorationKeyMetadata&) const = default;
};

class FanAutomaticRestorationWriteGateError : public CaseError<FanAutomaticRestorationWriteGateError> {
public:
    ZOLVAT_ERROR_CASES(invalidPlan, unknownKey, metadataMismatch, payloadMismatch)
    static constexpr std::string_view textPrefix = "Fan restoration write refused: ";
    using CaseError::CaseError;
};

// The last check before an SMC write: only the planned bytes, of the planned type and size, may
// reach a planned key.
class FanAutomaticRestorationWriteGate {
public:
    // Throws `invalidPlan` for an invalid plan, one without writes or one writing a key twice.
    explicit FanAutomaticRestorationWriteGate(const FanAutomaticRestorationPlan& plan);

    // Throws `unknownKey`, `metadataMismatch` or `payloadMismatch`; returning means the write may go.
    void authorize(std::string_view key, std::string_view dataType, std::int64_t dataSize, const Bytes& bytes) const;
    bool allowsKey(std::string_view key) const;

    const std::map<std::string, FanAutomaticRestorationMutation, std::less<>>& mutationsByKey() const {
        return mutationsByKey_;
    }

private:
    std::map<std::string, FanAutomaticRestorationMutation, std::less<>> mutationsByKey_;
};

// The three SMC operations the executor needs. Each may be called from any thread and reports a
// failure by throwing; the error itself is not passed on.
struct FanAutomaticRestorationChannel {
    std::function<FanAutomaticRestorationKeyMetadata(const std::string& key)> metadataBody;
    // Must pass every write through a write gate built from the same plan.
    std::function<void(const std::string& key, const Bytes& bytes)> writeBody;
    // Reads every fan's mode afresh and stamps the read.
    std::function<FanRecoveryModeEvidence()> readModeBody;
};

struct FanAutomaticRestorationBackend {
    AdmittedFanAutomaticRestorationPlan admittedPlan;
    FanAutomaticRestorationChannel channel;
};

class FanAutomaticRestorationExecutionError : public CaseError<FanAutomaticRestorationExecutionError> {
public:
    ZOLVAT_ERROR_CASES(
        invalidPlan,
        metadataUnavailable,
        metadataMismatch,
        mutationFailed,
        modeEvidenceUnavailable,
        modeEvidenceMismatch)
    static constexpr std::string_view textPrefix = "Fan restoration failed: ";
    using CaseError::CaseError;
};

namespace FanAutomaticRestorationExecutor {

// Writes the plan's keys one after the other, then verifies a read-back no older than
// `maximumModeEvidenceAge` that lists every fan, none manual. Throws
// FanAutomaticRestorationExecutionError; writes already made stay made.
FanRecoveryModeEvidence execute(const FanAutomaticRestorationBackend& backend, const std::function<Date()>& clock,
                                Seconds maximumModeEvidenceAge);

}  // namespace FanAutomaticRestorationExecutor

}  // namespace zolvat
