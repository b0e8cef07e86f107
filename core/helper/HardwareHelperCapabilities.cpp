/*
 * Builds capability matrices, derives their availability map and codes them. Matrices made here,
 * whether constant or changed by replacing, pass through make, which computes values from the
 * assessments so that the two maps agree. Decoding bypasses make and fills both maps from the
 * input. The maps are coded by a pair of helpers as flat arrays, while a single assessment uses an
 * ordinary field table.
 */
#include "core/helper/HardwareHelperCapabilities.hpp"

#include "base/RecordCoding.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

// This table and those below list their texts in the declaration order of the enums, so a case and
// its text must be added at the same position.
constexpr std::array<std::string_view, 5> kHelperCapabilityNames{
    "numericTemperatures", "fanTelemetry", "fanPolicy", "privilegedPowerSamples", "displayBrightness",
};
constexpr std::array<std::string_view, 6> kAvailabilityNames{
    "unavailable",      "unsupportedOnCurrentHardware", "probeRequired",
    "helperRequired",   "availableReadOnly",            "availableControlled",
};
constexpr std::array<std::string_view, 4> kHelperSourceNames{"none", "publicAPI", "privilegedHelper", "externalMeter"};
// Serves both the readback and the rollback enum, whose cases are the same.
constexpr std::array<std::string_view, 3> kHelperRequirementNames{"notApplicable", "required", "verified"};
constexpr std::array<std::string_view, 4> kCapabilityValidationNames{
    "notValidated", "apiDocumented", "hardwareTested", "externallyCalibrated",
};

const auto kAssessmentFields = recordFields<HardwareCapabilityAssessment>(
    field("availability", &HardwareCapabilityAssessment::availability),
    field("source", &HardwareCapabilityAssessment::source),
    field("readback", &HardwareCapabilityAssessment::readback),
    field("rollback", &HardwareCapabilityAssessment::rollback),
    field("validation", &HardwareCapabilityAssessment::validation));

// A map keyed by capability is one flat array alternating keys and values, in any order; a key
// that comes twice keeps its later value.
template <class Value>
JSONValue encodeCapabilityMap(const Encoder& encoder, std::string_view key,
                              const std::map<HardwareCapability, Value>& map) {
    // The key is appended to a copy of the encoder's path, so the nested value encoders carry the
    // map's place in the document without changing the caller's path.
    CodingPath path = encoder.codingPath();
    path.push_back(CodingKey::key(key));
    JSONValue::Array array;
    // Keys land at even positions and values right after them: fanTelemetry with probeRequired
    // gives ["fanTelemetry", "probeRequired"]. An empty map gives an empty array.
    for (const auto& [capability, value] : map) {
        array.push_back(encodeToJSONValue(capability, encoder.options()));
        Encoder nested(encoder.options(), path);
        Coding<Value>::encode(nested, value);
        array.push_back(nested.take());
    }
    return JSONValue(std::move(array));
}

// Reverses encodeCapabilityMap by walking the array two elements at a time. Errors are reported
// against the map's own path, with the element's index added for a key or value.
template <class Value>
std::map<HardwareCapability, Value> decodeCapabilityMap(const Decoder& decoder, std::string_view key) {
    const JSONValue* member = decoder.object().find(key);
    // keyNotFound must not return, because the next statement dereferences member.
    if (member == nullptr) decoder.keyNotFound(key);
    Decoder mapDecoder(*member, decoder.options(), decoder.pathAppending(CodingKey::key(key)));
    const JSONValue::Array& array = mapDecoder.array();
    // An even length is what makes array[i + 1] valid in the loop. Three elements are refused
    // before a pair is read; zero elements pass and give an empty map.
    if (array.size() % 2 != 0) mapDecoder.dataCorrupted("Expected collection of key-value pairs; encountered odd-length array instead.");
    std::map<HardwareCapability, Value> map;
    for (std::size_t i = 0; i < array.size(); i += 2) {
        auto capability = mapDecoder.decodeNested<HardwareCapability>(array[i], CodingKey::index(static_cast<int>(i)));
        // insert_or_assign lets the later pair win; emplace or insert would keep the earlier value
        // instead.
        map.insert_or_assign(capability,
                             mapDecoder.decodeNested<Value>(array[i + 1], CodingKey::index(static_cast<int>(i + 1))));
    }
    return map;
}

// The two constant matrices differ only in the availability of the three helper capabilities.
HardwareHelperCapabilities constantMatrix(HardwareCapabilityAvailability helperCapabilities) {
    // Shared by the temperature, fan telemetry and power sample entries, so the argument changes
    // those three together.
    const HardwareCapabilityAssessment helper{.availability = helperCapabilities,
                                              .source = HardwareCapabilitySource::privilegedHelper,
                                              .readback = HardwareReadbackRequirement::notApplicable,
                                              .rollback = HardwareRollbackRequirement::notApplicable,
                                              .validation = HardwareValidationLevel::notValidated};
    // Stays unavailable with no source in both matrices, whatever the argument, though readback
    // and rollback are already marked as required.
    const HardwareCapabilityAssessment fanPolicy{.availability = HardwareCapabilityAvailability::unavailable,
                                                 .source = HardwareCapabilitySource::none,
                                                 .readback = HardwareReadbackRequirement::required,
                                                 .rollback = HardwareRollbackRequirement::required,
                                                 .validation = HardwareValidationLevel::notValidated};
    const HardwareCapabilityAssessment displayBrightness{.availability = HardwareCapabilityAvailability::probeRequired,
                                                         .source = HardwareCapabilitySource::publicAPI,
                                                         .readback = HardwareReadbackRequirement::required,
                                                         .rollback = HardwareRollbackRequirement::required,
                                                         .validation = HardwareValidationLevel::apiDocumented};
    return HardwareHelperCapabilities::make(HardwareHelperProtocol::currentVersion,
                                            {
                                                {HardwareCapability::numericTemperatures, helper},
                                                {HardwareCapability::fanTelemetry, helper},
                                                {HardwareCapability::fanPolicy, fanPolicy},
                                                {HardwareCapability::privilegedPowerSamples, helper},
                                                {HardwareCapability::displayBrightness, displayBrightness},
                                            });
}

}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(HardwareCapability, kHelperCapabilityNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareCapability)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareCapabilityAvailability, kAvailabilityNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareCapabilityAvailability)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareCapabilitySource, kHelperSourceNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareCapabilitySource)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareReadbackRequirement, kHelperRequirementNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareReadbackRequirement)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareRollbackRequirement, kHelperRequirementNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareRollbackRequirement)
ZOLVAT_DEFINE_ENUM_TEXT(HardwareValidationLevel, kCapabilityValidationNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(HardwareValidationLevel)

HardwareHelperCapabilities HardwareHelperCapabilities::make(
    std::int64_t protocolVersion, std::map<HardwareCapability, HardwareCapabilityAssessment> assessments) {
    HardwareHelperCapabilities matrix;
    matrix.protocolVersion = protocolVersion;
    // Must run before the move below, which empties the source map. An assessment whose
    // availability is probeRequired puts probeRequired under the same capability in values, so the
    // two maps end with the same keys.
    for (const auto& [capability, assessment] : assessments) matrix.values.emplace(capability, assessment.availability);
    matrix.assessments = std::move(assessments);
    return matrix;
}

// The matrix is built once, on the first call, and the returned reference stays good for the rest
// of the program. Its three helper capabilities are helperRequired, where transportOnly has
// probeRequired.
const HardwareHelperCapabilities& HardwareHelperCapabilities::appOnly() {
    static const HardwareHelperCapabilities matrix = constantMatrix(HardwareCapabilityAvailability::helperRequired);
    return matrix;
}

const HardwareHelperCapabilities& HardwareHelperCapabilities::transportOnly() {
    static const HardwareHelperCapabilities matrix = constantMatrix(HardwareCapabilityAvailability::probeRequired);
    return matrix;
}

HardwareHelperCapabilities HardwareHelperCapabilities::replacing(HardwareCapability capability,
                                                                 HardwareCapabilityAssessment assessment) const {
    // Works on a copy, leaving this matrix as it was. Going back through make derives values
    // afresh, so even a matrix decoded with disagreeing maps yields a result whose maps agree.
    auto assessments = this->assessments;
    assessments.insert_or_assign(capability, assessment);
    return make(protocolVersion, std::move(assessments));
}

void Coding<HardwareCapabilityAssessment>::encode(Encoder& encoder, const HardwareCapabilityAssessment& value) {
    kAssessmentFields.encode(encoder, value);
}
HardwareCapabilityAssessment Coding<HardwareCapabilityAssessment>::decode(const Decoder& decoder) {
    return kAssessmentFields.decode(decoder);
}

void Coding<HardwareHelperCapabilities>::encode(Encoder& encoder, const HardwareHelperCapabilities& value) {
    encoder.encode("protocolVersion", value.protocolVersion);
    // Both maps are written although values can be derived from assessments, since decode reads
    // the two members separately and requires both.
    encoder.setMember("values", encodeCapabilityMap(encoder, "values", value.values));
    encoder.setMember("assessments", encodeCapabilityMap(encoder, "assessments", value.assessments));
}

HardwareHelperCapabilities Coding<HardwareHelperCapabilities>::decode(const Decoder& decoder) {
    HardwareHelperCapabilities matrix;
    matrix.protocolVersion = decoder.decode<std::int64_t>("protocolVersion");
    // The maps are read independently and not passed through make, which would overwrite the
    // received values and hide a disagreement from whoever compares or validates the matrix.
    matrix.values = decodeCapabilityMap<HardwareCapabilityAvailability>(decoder, "values");
    matrix.assessments = decodeCapabilityMap<HardwareCapabilityAssessment>(decoder, "assessments");
    return matrix;
}

}  // namespace zolvat
