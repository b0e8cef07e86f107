#pragma once

// A repeated qualification session: five receipts, taken 15 to 45 seconds apart, that agree in
// everything that must not drift. Pure value logic: every step takes the session and the time of
// the step and returns the next session; a refusal is recorded in the session, never thrown.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/Bytes.hpp"
#include "base/UUID.hpp"
#include "core/qualification/HardwareQualificationReceipt.hpp"

namespace zolvat {

enum class HardwareQualificationSessionStatus { collecting, qualified, interrupted, failed };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationSessionStatus)
ZOLVAT_DECLARE_CODING(HardwareQualificationSessionStatus)

enum class HardwareQualificationSessionInterruption { systemSleep, systemWake, userCancelled, serviceStopped };
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationSessionInterruption)
ZOLVAT_DECLARE_CODING(HardwareQualificationSessionInterruption)

// Stored in a failed session, and thrown by the session encoder as
// QualificationError<HardwareQualificationSessionFailure>.
enum class HardwareQualificationSessionFailure {
    invalidState,
    invalidReceipt,
    nonQualifiableOutcome,
    identityChanged,
    capabilityChanged,
    backendOutcomeChanged,
    topologyChanged,
    cadenceViolation,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationSessionFailure)
ZOLVAT_DECLARE_CODING(HardwareQualificationSessionFailure)

struct HardwareQualificationSession {
    std::int64_t schemaVersion = 0;
    UUID id;
    Date startedAt;
    Date lastUpdatedAt;
    std::int64_t requiredPassCount = 0;
    std::vector<HardwareQualificationReceipt> receipts;
    HardwareQualificationSessionStatus status = HardwareQualificationSessionStatus::collecting;
    // Present exactly when interrupted.
    std::optional<HardwareQualificationSessionInterruption> interruption;
    // Present exactly when failed.
    std::optional<HardwareQualificationSessionFailure> failure;

    std::int64_t completedPassCount() const { return static_cast<std::int64_t>(receipts.size()); }

    bool operator==(const HardwareQualificationSession&) const = default;
};
// Decoding checks the JSON types only; the encoders judge whether a session is sound.
ZOLVAT_DECLARE_CODING(HardwareQualificationSession)

namespace HardwareQualificationSessionPolicy {

inline constexpr std::int64_t schemaVersion = 1;
inline constexpr std::int64_t requiredPassCount = 5;
inline constexpr double minimumPassInterval = 15;
inline constexpr double maximumPassInterval = 45;

// What a receipt's backend probe says, without its observation time.
struct BackendOutcome {
    HardwareSensorBackend backend = HardwareSensorBackend::powermetrics;
    HardwareSensorProbeState state = HardwareSensorProbeState::unavailable;
    std::int64_t sampleCount = 0;

    bool operator==(const BackendOutcome&) const = default;
};

HardwareQualificationSession start(const UUID& id, Date at);
// The next session: the receipt accepted, or the session failed with the first rule it broke.
HardwareQualificationSession append(const HardwareQualificationReceipt& receipt,
                                    const HardwareQualificationSession& session, Date at);
// Only a collecting session changes; any other comes back as it was.
HardwareQualificationSession interrupt(const HardwareQualificationSession& session,
                                       HardwareQualificationSessionInterruption interruption, Date at);
HardwareQualificationSession fail(const HardwareQualificationSession& session,
                                  HardwareQualificationSessionFailure failure, Date at);

// A fresh session with the same id and start, with every receipt appended again at its own time.
HardwareQualificationSession replay(const HardwareQualificationSession& session);

}  // namespace HardwareQualificationSessionPolicy

namespace HardwareQualificationSessionEncoder {
// The document of a complete, clean, qualified session whose receipts replay to it exactly.
Bytes encode(const HardwareQualificationSession& session);
}  // namespace HardwareQualificationSessionEncoder

}  // namespace zolvat
