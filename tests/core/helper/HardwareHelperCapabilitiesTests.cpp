/*
 * Checks the helper's capability matrix: its closed set of names, two constant matrices, the
 * replacement of an entry and the JSON form. A matrix holds full assessments and a second map,
 * values, that repeats each availability. Replacing an entry updates both maps, whereas decoding
 * takes each as written. The failure table goes through capabilitiesDecodingFailure, which reduces
 * a thrown error to its case for comparison.
 */
#include "core/helper/HardwareHelperCapabilities.hpp"

#include <gtest/gtest.h>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using HelperAvailability = HardwareCapabilityAvailability;
using HelperSource = HardwareCapabilitySource;
using ReadbackRequirement = HardwareReadbackRequirement;
using B = HardwareRollbackRequirement;
using HelperValidationLevel = HardwareValidationLevel;
using HelperCapability = HardwareCapability;

// Its availability differs from the probeRequired that transportOnly gives temperatures, so a
// replacement is visible in values as well as in assessments.
const HardwareCapabilityAssessment kTested{HelperAvailability::availableReadOnly, HelperSource::privilegedHelper, ReadbackRequirement::notApplicable,
                                           B::notApplicable, HelperValidationLevel::hardwareTested};

// The decoded value is discarded, since the rows below only care about the kind of error.
std::optional<DecodingError::Case> capabilitiesDecodingFailure(std::string_view json) {
    return testing::thrownCase<DecodingError>([&] { decodeJSON<HardwareHelperCapabilities>(json); });
}

TEST(HardwareHelperCapabilitiesTests, CapabilitiesAndTextsAreTheClosedCaseSensitiveSet) {
    std::vector<std::string_view> names;
    for (HelperCapability capability : allHardwareCapabilities) names.push_back(toString(capability));
    // Comparing whole vectors pins the order and the number of capabilities, so adding one means
    // extending this list.
    EXPECT_EQ(names, (std::vector<std::string_view>{"numericTemperatures", "fanTelemetry", "fanPolicy",
                                                    "privilegedPowerSamples", "displayBrightness"}));
    EXPECT_EQ(fromString<HelperCapability>("fanPolicy"), HelperCapability::fanPolicy);
    EXPECT_EQ(fromString<HelperCapability>("FanPolicy"), std::nullopt);
    EXPECT_EQ(toString(HelperAvailability::unsupportedOnCurrentHardware), "unsupportedOnCurrentHardware");
    EXPECT_EQ(toString(HelperValidationLevel::externallyCalibrated), "externallyCalibrated");
}

TEST(HardwareHelperCapabilitiesTests, ConstantMatricesAndReplacingKeepValuesDerived) {
    const auto& app = HardwareHelperCapabilities::appOnly();
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_EQ(app.protocolVersion, 9);
    EXPECT_EQ(app.assessments.size(), 5u);
    EXPECT_EQ(app.assessments.at(HelperCapability::fanTelemetry),
              (HardwareCapabilityAssessment{HelperAvailability::helperRequired, HelperSource::privilegedHelper, ReadbackRequirement::notApplicable, B::notApplicable,
                                            HelperValidationLevel::notValidated}));
    EXPECT_EQ(transport.values.at(HelperCapability::numericTemperatures), HelperAvailability::probeRequired);
    // Fan policy and display brightness are assessed the same with or without the helper
    // transport. Fan policy has no source and is unavailable, and both call for readback and
    // rollback.
    for (const auto* matrix : {&app, &transport}) {
        EXPECT_EQ(matrix->assessments.at(HelperCapability::fanPolicy),
                  (HardwareCapabilityAssessment{HelperAvailability::unavailable, HelperSource::none, ReadbackRequirement::required, B::required, HelperValidationLevel::notValidated}));
        EXPECT_EQ(matrix->assessments.at(HelperCapability::displayBrightness),
                  (HardwareCapabilityAssessment{HelperAvailability::probeRequired, HelperSource::publicAPI, ReadbackRequirement::required, B::required,
                                                HelperValidationLevel::apiDocumented}));
        // Keeps the summary honest: each availability in values must equal the one in the
        // assessment of the same capability.
        for (const auto& [capability, assessment] : matrix->assessments) {
            EXPECT_EQ(matrix->values.at(capability), assessment.availability);
        }
    }

    auto replaced = transport.replacing(HelperCapability::numericTemperatures, kTested);
    EXPECT_EQ(replaced.assessments.at(HelperCapability::numericTemperatures), kTested);
    EXPECT_EQ(replaced.values.at(HelperCapability::numericTemperatures), HelperAvailability::availableReadOnly);
    // Putting the former assessment back gives a matrix equal to the original, so a replacement
    // leaves nothing else behind.
    EXPECT_EQ(replaced.replacing(HelperCapability::numericTemperatures, transport.assessments.at(HelperCapability::numericTemperatures)), transport);
    // The source matrix still has its old value because replacing returns a changed copy. The
    // constant matrices depend on this, as they are shared by reference.
    EXPECT_EQ(transport.values.at(HelperCapability::numericTemperatures), HelperAvailability::probeRequired);

    // Replacing also inserts: the matrix starts with no entries and ends with exactly one in
    // values.
    auto added = HardwareHelperCapabilities::make(9, {}).replacing(HelperCapability::fanTelemetry, kTested);
    EXPECT_EQ(added.values, (std::map<HelperCapability, HelperAvailability>{{HelperCapability::fanTelemetry, HelperAvailability::availableReadOnly}}));
    EXPECT_EQ(added.protocolVersion, 9);
}

TEST(HardwareHelperCapabilitiesTests, MapsAreFlatKeyValueArraysReadInAnyOrder) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    auto json = encodeToJSONValue(transport);
    ASSERT_TRUE(json.isObject());
    const JSONValue& values = *json.asObject().find("values");
    ASSERT_TRUE(values.isArray());
    // Keys and values alternate in one array, so five capabilities take 5 x 2 = 10 elements.
    EXPECT_EQ(values.asArray().size(), 10u);
    EXPECT_EQ(decodeFromJSONValue<HardwareHelperCapabilities>(json), transport);

    // The unknown members "extra" and "note" are ignored. Fan telemetry has a value but no
    // assessment, so the two maps need not cover the same capabilities either.
    auto reordered = decodeJSON<HardwareHelperCapabilities>(R"({"protocolVersion": 9, "extra": 1,
        "values": ["fanTelemetry", "helperRequired", "fanPolicy", "unavailable", "fanPolicy", "availableReadOnly"],
        "assessments": ["fanPolicy", {"availability": "unavailable", "source": "none", "readback": "required",
                                      "rollback": "required", "validation": "notValidated", "note": "x"}]})");
    // The later pair wins, and values that disagree with the assessments stay as read.
    EXPECT_EQ(reordered.values, (std::map<HelperCapability, HelperAvailability>{{HelperCapability::fanTelemetry, HelperAvailability::helperRequired}, {HelperCapability::fanPolicy, HelperAvailability::availableReadOnly}}));
    EXPECT_EQ(reordered.assessments.at(HelperCapability::fanPolicy), transport.assessments.at(HelperCapability::fanPolicy));

    struct Row {
        const char* name;
        const char* json;
        DecodingError::Case expected;
    };
    // Three elements leave the last key without a value, and "FanPolicy" names no capability; both
    // count as corrupted data. A member left out, at the top or inside an assessment, is
    // keyNotFound, while an object in place of the flat array is a type mismatch.
    const Row rows[] = {
        {"odd array", R"({"protocolVersion": 9, "values": ["fanPolicy", "unavailable", "fanTelemetry"], "assessments": []})",
         DecodingError::Case::dataCorrupted},
        {"key in another case", R"({"protocolVersion": 9, "values": ["FanPolicy", "unavailable"], "assessments": []})",
         DecodingError::Case::dataCorrupted},
        {"assessment without validation",
         R"({"protocolVersion": 9, "values": [], "assessments": ["fanPolicy", {"availability": "unavailable",
             "source": "none", "readback": "required", "rollback": "required"}]})",
         DecodingError::Case::keyNotFound},
        {"map as an object", R"({"protocolVersion": 9, "values": {}, "assessments": []})",
         DecodingError::Case::typeMismatch},
        {"no assessments", R"({"protocolVersion": 9, "values": []})", DecodingError::Case::keyNotFound},
    };
    for (const auto& row : rows) EXPECT_EQ(capabilitiesDecodingFailure(row.json), row.expected) << row.name;
}

}  // namespace
}  // namespace zolvat
