#include "core/qualification/HardwareSleepWakeProof.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using Failure = HardwareSleepWakeProofError;

constexpr std::array<std::string_view, 4> kContinuityNames{"unchanged", "helperRelaunched", "guardianRelaunched",
                                                           "suiteRelaunched"};
constexpr std::array<std::string_view, 6> kErrorNames{"unsupportedSchema",  "invalidTimeline", "staleBeforeEvidence",
                                                      "staleAfterEvidence", "invalidRelease",  "invalidInstance"};

const auto kProofFields = recordFields<HardwareSleepWakeProof>(
    field("schemaVersion", &HardwareSleepWakeProof::schemaVersion),
    field("willSleepAt", &HardwareSleepWakeProof::willSleepAt),
    field("didWakeAt", &HardwareSleepWakeProof::didWakeAt), field("before", &HardwareSleepWakeProof::before),
    field("after", &HardwareSleepWakeProof::after));

[[noreturn]] void refuse(Failure failure) { throw QualificationError<Failure>(failure); }

double seconds(Date later, Date earlier) {
    return later.timeIntervalSinceReferenceDate - earlier.timeIntervalSinceReferenceDate;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareSleepWakeServiceContinuity, kContinuityNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareSleepWakeServiceContinuity)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareSleepWakeProofError, kErrorNames)

HardwareSleepWakeServiceContinuity HardwareSleepWakeProof::continuity() const {
    const bool helper = helperChanged(before, after);
    const bool guardian = guardianChanged(before, after);
    if (helper && guardian) return HardwareSleepWakeServiceContinuity::suiteRelaunched;
    if (helper) return HardwareSleepWakeServiceContinuity::helperRelaunched;
    if (guardian) return HardwareSleepWakeServiceContinuity::guardianRelaunched;
    return HardwareSleepWakeServiceContinuity::unchanged;
}

void Coding<HardwareSleepWakeProof>::encode(Encoder& encoder, const HardwareSleepWakeProof& value) {
    kProofFields.encode(encoder, value);
}
HardwareSleepWakeProof Coding<HardwareSleepWakeProof>::decode(const Decoder& decoder) {
    return kProofFields.decode(decoder);
}

namespace HardwareSleepWakeProofPolicy {

void validate(const HardwareSleepWakeProof& proof) {
    if (proof.schemaVersion != schemaVersion) refuse(Failure::unsupportedSchema);
    // Each test is written as what must hold, so a date that is not a number fails it.
    const bool ordered = proof.before.observedAt <= proof.willSleepAt && proof.willSleepAt < proof.didWakeAt &&
                         proof.didWakeAt <= proof.after.observedAt &&
                         seconds(proof.didWakeAt, proof.willSleepAt) <= maximumSleepDuration;
    if (!ordered) refuse(Failure::invalidTimeline);
    if (!(seconds(proof.willSleepAt, proof.before.observedAt) <= maximumSnapshotDistance)) {
        refuse(Failure::staleBeforeEvidence);
    }
    if (!(seconds(proof.after.observedAt, proof.didWakeAt) <= maximumSnapshotDistance)) {
        refuse(Failure::staleAfterEvidence);
    }
    if (auto fault = firstSnapshotFault(proof.before, proof.after)) {
        refuse(*fault == HardwareServiceSnapshotFault::invalidRelease ? Failure::invalidRelease
                                                                       : Failure::invalidInstance);
    }
}

Bytes encode(const HardwareSleepWakeProof& proof) {
    validate(proof);
    return bytesFromString(qualificationDocumentEncoder().encode(proof));
}

std::string digest(const HardwareSleepWakeProof& proof) { return documentSHA256(encode(proof)); }

}  // namespace HardwareSleepWakeProofPolicy

}  // namespace zolvat
