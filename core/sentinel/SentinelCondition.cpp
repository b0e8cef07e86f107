/*
 * Converts sentinel conditions and their payloads to and from coded form, and builds file
 * conditions with a minimum quiet period. Plain records go through field tables that pair each key
 * with a member, and the same table serves writing and reading, so the two directions cannot drift
 * apart. The condition variant is handled by hand: a case name chosen from the variant index
 * becomes the single key, and the payload's own coding fills the object below it. Reading reverses
 * this by finding the case name first and then decoding the matching payload type.
 */
#include "core/sentinel/SentinelCondition.hpp"

#include <algorithm>
#include <cmath>

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 2> kConditionRequirementNames{"terminationObserved", "successfulExit"};
// These names differ from the case names below, for example "processExit" here against
// "processExited" there, so the two tables cannot replace each other. Only the order is shared,
// because family() casts the variant index to this enum.
constexpr std::array<std::string_view, 4> kConditionFamilyNames{"processExit", "fileStable", "transferManifest",
                                                       "externalSignal"};
// Indexed by the position of the alternative in SentinelCondition::value: a TransferComplete has
// index 2 and gets "transferComplete". Reordering the variant or this table alone would write
// payloads under the wrong key.
constexpr std::array<std::string_view, 4> kConditionCaseNames{"processExited", "fileStable", "transferComplete",
                                                              "externalSignal"};

// The keys are part of the coded form, so renaming one makes data written earlier unreadable under
// the new name. Only completionRequirement has a fallback value here.
const auto kProcessIdentityFields = recordFields<SentinelProcessIdentity>(
    field("processIdentifier", &SentinelProcessIdentity::processIdentifier),
    field("executableURL", &SentinelProcessIdentity::executableURL),
    field("startedAt", &SentinelProcessIdentity::startedAt),
    fieldWithDefault("completionRequirement", &SentinelProcessIdentity::completionRequirement,
                     SentinelProcessCompletionRequirement::terminationObserved));

// Both expectations are optional members, and a file condition may carry either, both or neither.
const auto kFileConditionFields = recordFields<SentinelFileCondition>(
    field("fileURL", &SentinelFileCondition::fileURL), field("quietPeriod", &SentinelFileCondition::quietPeriod),
    field("expectedByteCount", &SentinelFileCondition::expectedByteCount),
    field("expectedSHA256", &SentinelFileCondition::expectedSHA256));

// Unlike in a file condition, the byte count of a transfer item is not optional; only the digest
// may be absent.
const auto kTransferItemFields = recordFields<SentinelTransferItem>(
    field("relativePath", &SentinelTransferItem::relativePath),
    field("expectedByteCount", &SentinelTransferItem::expectedByteCount),
    field("expectedSHA256", &SentinelTransferItem::expectedSHA256));

const auto kTransferConditionFields = recordFields<SentinelTransferCondition>(
    field("destinationDirectory", &SentinelTransferCondition::destinationDirectory),
    field("items", &SentinelTransferCondition::items),
    field("requireNoReportedErrors", &SentinelTransferCondition::requireNoReportedErrors));

const auto kExternalSignalFields = recordFields<SentinelExternalSignal>(
    field("connectorIdentifier", &SentinelExternalSignal::connectorIdentifier),
    field("signalIdentifier", &SentinelExternalSignal::signalIdentifier),
    field("expectedValue", &SentinelExternalSignal::expectedValue));

// The condition member is itself coded by Coding<SentinelCondition>, so a clause holds its id
// beside an object with the case key.
const auto kClauseFields = recordFields<SentinelConditionClause>(field("id", &SentinelConditionClause::id),
                                                                 field("condition", &SentinelConditionClause::condition));

// Writes one case as an object inside an object; a file condition becomes {"fileStable": {"_0":
// {...}}}. The payload goes through a separate encoder with the same options, whose path is
// extended by the case name so that it reflects the real nesting. Its finished value is then taken
// and attached under the case name.
template <class Payload>
void encodeConditionCase(Encoder& encoder, std::string_view caseName, const Payload& payload) {
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(caseName));
    Encoder nested(encoder.options(), std::move(path));
    nested.encode("_0", payload);
    encoder.object();
    encoder.setMember(caseName, nested.take());
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SentinelProcessCompletionRequirement, kConditionRequirementNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelProcessCompletionRequirement)
ZOLVAT_DEFINE_ENUM_TEXT(SentinelConditionFamily, kConditionFamilyNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SentinelConditionFamily)

SentinelFileCondition SentinelFileCondition::make(URL fileURL, double quietPeriod,
                                                  std::optional<std::int64_t> expectedByteCount,
                                                  std::optional<std::string> expectedSHA256) {
    // NaN needs its own test: every comparison with NaN is false, so std::max(NaN, 1.0) would
    // return its first argument, the NaN. Otherwise 0.25 and -3 become 1.0, while 30 stays 30.
    double period = std::isnan(quietPeriod) ? 1.0 : std::max(quietPeriod, 1.0);
    return SentinelFileCondition{std::move(fileURL), period, expectedByteCount, std::move(expectedSHA256)};
}

void Coding<SentinelProcessIdentity>::encode(Encoder& encoder, const SentinelProcessIdentity& value) {
    kProcessIdentityFields.encode(encoder, value);
}
SentinelProcessIdentity Coding<SentinelProcessIdentity>::decode(const Decoder& decoder) {
    return kProcessIdentityFields.decode(decoder);
}

void Coding<SentinelFileCondition>::encode(Encoder& encoder, const SentinelFileCondition& value) {
    kFileConditionFields.encode(encoder, value);
}
SentinelFileCondition Coding<SentinelFileCondition>::decode(const Decoder& decoder) {
    return kFileConditionFields.decode(decoder);
}

void Coding<SentinelTransferItem>::encode(Encoder& encoder, const SentinelTransferItem& value) {
    kTransferItemFields.encode(encoder, value);
}
SentinelTransferItem Coding<SentinelTransferItem>::decode(const Decoder& decoder) {
    return kTransferItemFields.decode(decoder);
}

void Coding<SentinelTransferCondition>::encode(Encoder& encoder, const SentinelTransferCondition& value) {
    kTransferConditionFields.encode(encoder, value);
}
SentinelTransferCondition Coding<SentinelTransferCondition>::decode(const Decoder& decoder) {
    return kTransferConditionFields.decode(decoder);
}

void Coding<SentinelExternalSignal>::encode(Encoder& encoder, const SentinelExternalSignal& value) {
    kExternalSignalFields.encode(encoder, value);
}
SentinelExternalSignal Coding<SentinelExternalSignal>::decode(const Decoder& decoder) {
    return kExternalSignalFields.decode(decoder);
}

void Coding<SentinelCondition>::encode(Encoder& encoder, const SentinelCondition& value) {
    // The name comes from the index and the payload from the visit below, so both always describe
    // the same active alternative.
    std::string_view caseName = kConditionCaseNames[value.value.index()];
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, SentinelCondition::ProcessExited>) {
                encodeConditionCase(encoder, caseName, payload.identity);
            } else if constexpr (std::is_same_v<T, SentinelCondition::FileStable>) {
                encodeConditionCase(encoder, caseName, payload.file);
            } else if constexpr (std::is_same_v<T, SentinelCondition::TransferComplete>) {
                encodeConditionCase(encoder, caseName, payload.transfer);
            } else {
                // Left for ExternalSignal alone. A new alternative without a signal member fails
                // to compile here, which shows that it needs a branch.
                encodeConditionCase(encoder, caseName, payload.signal);
            }
        },
        value.value);
}

// Picks the case by its key, then decodes the payload below "_0" with the type that belongs to
// that case. The names offered to decodeCaseKey are the ones encode writes.
SentinelCondition Coding<SentinelCondition>::decode(const Decoder& decoder) {
    std::string caseName =
        decodeCaseKey(decoder, std::vector<std::string_view>(kConditionCaseNames.begin(), kConditionCaseNames.end()));
    // The lookup result is dereferenced without a test, which relies on decodeCaseKey returning a
    // key that is present in this object. The extended path places payload errors below the case
    // name.
    Decoder payload(*decoder.object().find(caseName), decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    if (caseName == "processExited") {
        return SentinelCondition{SentinelCondition::ProcessExited{payload.decode<SentinelProcessIdentity>("_0")}};
    }
    if (caseName == "fileStable") {
        return SentinelCondition{SentinelCondition::FileStable{payload.decode<SentinelFileCondition>("_0")}};
    }
    if (caseName == "transferComplete") {
        return SentinelCondition{SentinelCondition::TransferComplete{payload.decode<SentinelTransferCondition>("_0")}};
    }
    // With the other three names ruled out, "externalSignal" is the one left. A name added to the
    // table needs its own branch above, or its payload would be read as a signal.
    return SentinelCondition{SentinelCondition::ExternalSignal{payload.decode<SentinelExternalSignal>("_0")}};
}

void Coding<SentinelConditionClause>::encode(Encoder& encoder, const SentinelConditionClause& value) {
    kClauseFields.encode(encoder, value);
}
SentinelConditionClause Coding<SentinelConditionClause>::decode(const Decoder& decoder) {
    return kClauseFields.decode(decoder);
}

}  // namespace zolvat
