/*
 * Encodes and decodes the two observation records through one field table each, and judges whether
 * a mode read-back is recent enough. Because both directions use the same table, the names written
 * are the names read.
 */
#include "core/fan/FanRecoveryModeEvidence.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

// The quoted names are part of the encoded form: renaming one changes what is written and what
// decode looks for, even if the member keeps its name.
const auto kModeFields = recordFields<FanRecoveryModeEvidence>(
    field("fanIndices", &FanRecoveryModeEvidence::fanIndices),
    field("manualFanIndices", &FanRecoveryModeEvidence::manualFanIndices),
    field("observedAt", &FanRecoveryModeEvidence::observedAt));

const auto kHeartbeatFields = recordFields<AuthenticatedFanControllerHeartbeat>(
    field("controllerInstanceID", &AuthenticatedFanControllerHeartbeat::controllerInstanceID),
    field("leaseID", &AuthenticatedFanControllerHeartbeat::leaseID),
    field("observedAt", &AuthenticatedFanControllerHeartbeat::observedAt));

}  // namespace

bool isFreshReadBack(const FanRecoveryModeEvidence& evidence, Date now, Seconds maximumAge) {
    // Both ends are inclusive. With now at 100 and a maximum age of 10, a stamp of 90 passes, 89
    // is too old, and 101 is refused by the first test.
    return evidence.observedAt <= now && timeBetween(evidence.observedAt, now) <= maximumAge;
}

void Coding<FanRecoveryModeEvidence>::encode(Encoder& encoder, const FanRecoveryModeEvidence& value) {
    kModeFields.encode(encoder, value);
}
FanRecoveryModeEvidence Coding<FanRecoveryModeEvidence>::decode(const Decoder& decoder) {
    return kModeFields.decode(decoder);
}

void Coding<AuthenticatedFanControllerHeartbeat>::encode(Encoder& encoder,
                                                         const AuthenticatedFanControllerHeartbeat& value) {
    kHeartbeatFields.encode(encoder, value);
}
AuthenticatedFanControllerHeartbeat Coding<AuthenticatedFanControllerHeartbeat>::decode(const Decoder& decoder) {
    return kHeartbeatFields.decode(decoder);
}

}  // namespace zolvat
