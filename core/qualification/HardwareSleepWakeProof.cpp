/*
 * Judges and exports the record of one system sleep, with a snapshot of the daemons on each side
 * of it. validate first settles the order of the four instants, then how close each snapshot lies
 * to its sleep or wake instant, then the snapshots themselves. continuity is no part of that
 * judgement: it compares the identifiers whenever it is asked. encode validates before writing and
 * digest hashes the encoded bytes, so both throw for a refused proof.
 */
#include "core/qualification/HardwareSleepWakeProof.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using SleepWakeFailure = HardwareSleepWakeProofError;

// Same order as the enumerators of HardwareSleepWakeServiceContinuity. These texts are also its
// coded form, so renaming one changes what is written and read.
constexpr std::array<std::string_view, 4> kContinuityNames{"unchanged", "helperRelaunched", "guardianRelaunched",
                                                           "suiteRelaunched"};
constexpr std::array<std::string_view, 6> kSleepWakeErrorNames{"unsupportedSchema",  "invalidTimeline", "staleBeforeEvidence",
                                                      "staleAfterEvidence", "invalidRelease",  "invalidInstance"};

const auto kSleepWakeProofFields = recordFields<HardwareSleepWakeProof>(
    field("schemaVersion", &HardwareSleepWakeProof::schemaVersion),
    field("willSleepAt", &HardwareSleepWakeProof::willSleepAt),
    field("didWakeAt", &HardwareSleepWakeProof::didWakeAt), field("before", &HardwareSleepWakeProof::before),
    field("after", &HardwareSleepWakeProof::after));

[[noreturn]] void refuseSleepWake(SleepWakeFailure failure) { throw QualificationError<SleepWakeFailure>(failure); }

// Seconds from earlier to later; negative when the arguments are in the wrong order.
double sleepWakeSeconds(Date later, Date earlier) {
    return later.timeIntervalSinceReferenceDate - earlier.timeIntervalSinceReferenceDate;
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareSleepWakeServiceContinuity, kContinuityNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareSleepWakeServiceContinuity)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareSleepWakeProofError, kSleepWakeErrorNames)

HardwareSleepWakeServiceContinuity HardwareSleepWakeProof::continuity() const {
    // Nothing is validated here. Two nil identifiers compare as equal and would give unchanged, so
    // the answer carries weight only for a proof that validate accepts.
    const bool helper = helperChanged(before, after);
    const bool guardian = guardianChanged(before, after);
    // Tested before the single cases; otherwise a restart of both daemons would be reported as
    // helperRelaunched.
    if (helper && guardian) return HardwareSleepWakeServiceContinuity::suiteRelaunched;
    if (helper) return HardwareSleepWakeServiceContinuity::helperRelaunched;
    if (guardian) return HardwareSleepWakeServiceContinuity::guardianRelaunched;
    return HardwareSleepWakeServiceContinuity::unchanged;
}

void Coding<HardwareSleepWakeProof>::encode(Encoder& encoder, const HardwareSleepWakeProof& value) {
    kSleepWakeProofFields.encode(encoder, value);
}
HardwareSleepWakeProof Coding<HardwareSleepWakeProof>::decode(const Decoder& decoder) {
    return kSleepWakeProofFields.decode(decoder);
}

namespace HardwareSleepWakeProofPolicy {

void validate(const HardwareSleepWakeProof& proof) {
    if (proof.schemaVersion != schemaVersion) refuseSleepWake(SleepWakeFailure::unsupportedSchema);
    // Each test is written as what must hold, so a date that is not a number fails it.
    const bool ordered = proof.before.observedAt <= proof.willSleepAt && proof.willSleepAt < proof.didWakeAt &&
                         proof.didWakeAt <= proof.after.observedAt &&
                         sleepWakeSeconds(proof.didWakeAt, proof.willSleepAt) <= maximumSleepDuration;
    // A snapshot may share its instant with the sleep or the wake, but the wake must be strictly
    // after the sleep. The longest sleep accepted is 604800 seconds, which is seven days, with the
    // limit itself included.
    if (!ordered) refuseSleepWake(SleepWakeFailure::invalidTimeline);
    // The order is already proved, so this distance cannot be negative and only the upper limit is
    // left to test. A snapshot at second 100 with sleep at 130 passes; with sleep at 131 it is
    // stale.
    if (!(sleepWakeSeconds(proof.willSleepAt, proof.before.observedAt) <= maximumSnapshotDistance)) {
        refuseSleepWake(SleepWakeFailure::staleBeforeEvidence);
    }
    if (!(sleepWakeSeconds(proof.after.observedAt, proof.didWakeAt) <= maximumSnapshotDistance)) {
        refuseSleepWake(SleepWakeFailure::staleAfterEvidence);
    }
    // Snapshots are judged last, so a proof with both a stale snapshot and a wrong build is
    // reported as stale.
    if (auto fault = firstSnapshotFault(proof.before, proof.after)) {
        refuseSleepWake(*fault == HardwareServiceSnapshotFault::invalidRelease ? SleepWakeFailure::invalidRelease
                                                                       : SleepWakeFailure::invalidInstance);
    }
}

Bytes encode(const HardwareSleepWakeProof& proof) {
    validate(proof);
    return bytesFromString(qualificationDocumentEncoder().encode(proof));
}

std::string digest(const HardwareSleepWakeProof& proof) { return documentSHA256(encode(proof)); }

}  // namespace HardwareSleepWakeProofPolicy

}  // namespace zolvat
