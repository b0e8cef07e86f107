/*
 * Gives the interpretations their text and codes the evidence as its pressure and observation
 * time. The interpretation itself is not coded, since it is derived from the pressure on demand.
 */
#include "core/missions/ThermalPerformanceEvidence.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {
// The order follows the enumerators, which in turn mirror the pressure levels: serious, raw value
// 2, gives performanceReductionReported.
constexpr std::array<std::string_view, 4> kInterpretationNames{
    "normalLimits", "slightlyElevated", "performanceReductionReported", "significantPerformanceImpactReported",
};

const auto kThermalPerformanceEvidenceFields = recordFields<ThermalPerformanceEvidence>(
    field("pressure", &ThermalPerformanceEvidence::pressure),
    field("observedAt", &ThermalPerformanceEvidence::observedAt));
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(ThermalPerformanceInterpretation, kInterpretationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(ThermalPerformanceInterpretation)

void Coding<ThermalPerformanceEvidence>::encode(Encoder& encoder, const ThermalPerformanceEvidence& value) {
    kThermalPerformanceEvidenceFields.encode(encoder, value);
}
ThermalPerformanceEvidence Coding<ThermalPerformanceEvidence>::decode(const Decoder& decoder) {
    return kThermalPerformanceEvidenceFields.decode(decoder);
}

}  // namespace zolvat
