/*
 * Judges and exports the proof that one named daemon restarted while the other did not. validate
 * checks schema, timeline, snapshots and finally the identifier changes, and throws at the first
 * rule that fails. encode validates before it writes, and digest hashes what encode returns, so
 * neither yields a result for a proof that validate refuses.
 */
#include "core/qualification/HardwareServiceRestartProof.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using RestartProofFailure = HardwareServiceRestartProofError;

constexpr std::array<std::string_view, 2> kRestartProofKindNames{"helper", "guardian"};
// Listed in the same order as the enumerators of HardwareServiceRestartProofError; a new case
// needs its name at the matching position.
constexpr std::array<std::string_view, 5> kRestartProofErrorNames{"unsupportedSchema", "invalidTimeline", "invalidRelease",
                                                      "invalidInstance", "wrongServiceChanged"};

const auto kRestartProofFields = recordFields<HardwareServiceRestartProof>(
    field("schemaVersion", &HardwareServiceRestartProof::schemaVersion),
    field("kind", &HardwareServiceRestartProof::kind), field("before", &HardwareServiceRestartProof::before),
    field("after", &HardwareServiceRestartProof::after));

[[noreturn]] void refuseRestartProof(RestartProofFailure failure) { throw QualificationError<RestartProofFailure>(failure); }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareServiceRestartKind, kRestartProofKindNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareServiceRestartKind)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareServiceRestartProofError, kRestartProofErrorNames)

void Coding<HardwareServiceRestartProof>::encode(Encoder& encoder, const HardwareServiceRestartProof& value) {
    kRestartProofFields.encode(encoder, value);
}
HardwareServiceRestartProof Coding<HardwareServiceRestartProof>::decode(const Decoder& decoder) {
    return kRestartProofFields.decode(decoder);
}

namespace HardwareServiceRestartProofPolicy {

void validate(const HardwareServiceRestartProof& proof) {
    if (proof.schemaVersion != schemaVersion) refuseRestartProof(RestartProofFailure::unsupportedSchema);
    // In seconds. The after snapshot must be strictly later: 0 or a negative interval fails, 120
    // passes and 120.5 fails.
    const double interval = proof.after.observedAt.timeIntervalSinceReferenceDate -
                            proof.before.observedAt.timeIntervalSinceReferenceDate;
    // Written so that an interval that is not a number fails too.
    if (!(interval > 0 && interval <= maximumRestartInterval)) refuseRestartProof(RestartProofFailure::invalidTimeline);
    // This must come before the change tests below. A nil identifier differs from a real one, so a
    // snapshot without an identity would otherwise count as a restart.
    if (auto fault = firstSnapshotFault(proof.before, proof.after)) {
        refuseRestartProof(*fault == HardwareServiceSnapshotFault::invalidRelease ? RestartProofFailure::invalidRelease
                                                                       : RestartProofFailure::invalidInstance);
    }
    const bool helper = helperChanged(proof.before, proof.after);
    const bool guardian = guardianChanged(proof.before, proof.after);
    // The named daemon must have changed and the other must not. For kind helper, a new helper
    // identifier with the same guardian passes; both new, neither new, or only the guardian new
    // are all refused.
    const bool expected = proof.kind == HardwareServiceRestartKind::helper ? (helper && !guardian)
                                                                           : (guardian && !helper);
    if (!expected) refuseRestartProof(RestartProofFailure::wrongServiceChanged);
}

Bytes encode(const HardwareServiceRestartProof& proof) {
    // Validated first, so a refused proof throws before any bytes exist.
    validate(proof);
    return bytesFromString(qualificationDocumentEncoder().encode(proof));
}

std::string digest(const HardwareServiceRestartProof& proof) { return documentSHA256(encode(proof)); }

}  // namespace HardwareServiceRestartProofPolicy

}  // namespace zolvat
