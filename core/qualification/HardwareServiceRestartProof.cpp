#include "core/qualification/HardwareServiceRestartProof.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

using Failure = HardwareServiceRestartProofError;

constexpr std::array<std::string_view, 2> kKindNames{"helper", "guardian"};
constexpr std::array<std::string_view, 5> kErrorNames{"unsupportedSchema", "invalidTimeline", "invalidRelease",
                                                      "invalidInstance", "wrongServiceChanged"};

const auto kProofFields = recordFields<HardwareServiceRestartProof>(
    field("schemaVersion", &HardwareServiceRestartProof::schemaVersion),
    field("kind", &HardwareServiceRestartProof::kind), field("before", &HardwareServiceRestartProof::before),
    field("after", &HardwareServiceRestartProof::after));

[[noreturn]] void refuse(Failure failure) { throw QualificationError<Failure>(failure); }

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareServiceRestartKind, kKindNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareServiceRestartKind)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareServiceRestartProofError, kErrorNames)

void Coding<HardwareServiceRestartProof>::encode(Encoder& encoder, const HardwareServiceRestartProof& value) {
    kProofFields.encode(encoder, value);
}
HardwareServiceRestartProof Coding<HardwareServiceRestartProof>::decode(const Decoder& decoder) {
    return kProofFields.decode(decoder);
}

namespace HardwareServiceRestartProofPolicy {

void validate(const HardwareServiceRestartProof& proof) {
    if (proof.schemaVersion != schemaVersion) refuse(Failure::unsupportedSchema);
    const double interval = proof.after.observedAt.timeIntervalSinceReferenceDate -
                            proof.before.observedAt.timeIntervalSinceReferenceDate;
    // Written so that an interval that is not a number fails too.
    if (!(interval > 0 && interval <= maximumRestartInterval)) refuse(Failure::invalidTimeline);
    if (auto fault = firstSnapshotFault(proof.before, proof.after)) {
        refuse(*fault == HardwareServiceSnapshotFault::invalidRelease ? Failure::invalidRelease
                                                                       : Failure::invalidInstance);
    }
    const bool helper = helperChanged(proof.before, proof.after);
    const bool guardian = guardianChanged(proof.before, proof.after);
    const bool expected = proof.kind == HardwareServiceRestartKind::helper ? (helper && !guardian)
                                                                           : (guardian && !helper);
    if (!expected) refuse(Failure::wrongServiceChanged);
}

Bytes encode(const HardwareServiceRestartProof& proof) {
    validate(proof);
    return bytesFromString(qualificationDocumentEncoder().encode(proof));
}

std::string digest(const HardwareServiceRestartProof& proof) { return documentSHA256(encode(proof)); }

}  // namespace HardwareServiceRestartProofPolicy

}  // namespace zolvat
