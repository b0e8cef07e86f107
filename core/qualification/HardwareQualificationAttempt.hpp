#pragma once

// An honest export of a repeated qualification session in whatever state it is: the session's
// recorded history must replay to it, and the report says whether it qualifies the hardware.

#include <cstdint>

#include "base/Bytes.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"

namespace zolvat {

struct HardwareQualificationAttemptReport {
    std::int64_t schemaVersion = 0;
    Date generatedAt;
    // True exactly when the session is qualified.
    bool qualifiesHardware = false;
    HardwareQualificationSession session;

    bool operator==(const HardwareQualificationAttemptReport&) const = default;
};
ZOLVAT_DECLARE_CODING(HardwareQualificationAttemptReport)

enum class HardwareQualificationAttemptError {
    unsupportedSchema,
    invalidTimeline,
    invalidState,
    invalidAcceptedReceipt,
    forgedQualificationClaim,
};
ZOLVAT_DECLARE_ENUM_TEXT(HardwareQualificationAttemptError)

namespace HardwareQualificationAttemptPolicy {

inline constexpr std::int64_t schemaVersion = 1;

// Throws QualificationError<HardwareQualificationAttemptError> for the first rule broken.
void validate(const HardwareQualificationAttemptReport& report);
HardwareQualificationAttemptReport makeReport(const HardwareQualificationSession& session, Date generatedAt);

}  // namespace HardwareQualificationAttemptPolicy

namespace HardwareQualificationAttemptEncoder {
// The "Qualification Attempt JSON" of the session, made and validated at `generatedAt`.
Bytes encode(const HardwareQualificationSession& session, Date generatedAt);
}  // namespace HardwareQualificationAttemptEncoder

}  // namespace zolvat
