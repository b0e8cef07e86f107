#include "core/helper/HardwareHelperCapabilities.hpp"

#include <gtest/gtest.h>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using A = HardwareCapabilityAvailability;
using S = HardwareCapabilitySource;
using R = HardwareReadbackRequirement;
using B = HardwareRollbackRequirement;
using V = HardwareValidationLevel;
using C = HardwareCapability;

const HardwareCapabilityAssessment kTested{A::availableReadOnly, S::privilegedHelper, R::notApplicable,
                                           B::notApplicable, V::hardwareTested};

std::optional<DecodingError::Case> decodingFailure(std::string_view json) {
    return testing::thrownCase<DecodingError>([&] { decodeJSON<HardwareHelperCapabilities>(json); });
}

TEST(HardwareHelperCapabilitiesTests, CapabilitiesAndTextsAreTheClosedCaseSensitiveSet) {
    std::vector<std::string_view> names;
    for (C capability : allHardwareCapabilities) names.push_back(toString(capability));
    EXPECT_EQ(names, (std::vector<std::string_view>{"numericTemperatures", "fanTelemetry", "fanPolicy",
                                                    "privilegedPowerSamples", "displayBrightness"}));
    EXPECT_EQ(fromString<C>("fanPolicy"), C::fanPolicy);
    EXPECT_EQ(fromString<C>("FanPolicy"), std::nullopt);
    EXPECT_EQ(toString(A::unsupportedOnCurrentHardware), "unsupportedOnCurrentHardware");
    EXPECT_EQ(toString(V::externallyCalibrated), "externallyCalibrated");
}

TEST(HardwareHelperCapabilitiesTests, ConstantMatricesAndReplacingKeepValuesDerived) {
    const auto& app = HardwareHelperCapabilities::appOnly();
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    EXPECT_EQ(app.protocolVersion, 9);
    EXPECT_EQ(app.assessments.size(), 5u);
    EXPECT_EQ(app.assessments.at(C::fanTelemetry),
              (HardwareCapabilityAssessment{A::helperRequired, S::privilegedHelper, R::notApplicable, B::notApplicable,
                                            V::notValidated}));
    EXPECT_EQ(transport.values.at(C::numericTemperatures), A::probeRequired);
    for (const auto* matrix : {&app, &transport}) {
        EXPECT_EQ(matrix->assessments.at(C::fanPolicy),
                  (HardwareCapabilityAssessment{A::unavailable, S::none, R::required, B::required, V::notValidated}));
        EXPECT_EQ(matrix->assessments.at(C::displayBrightness),
                  (HardwareCapabilityAssessment{A::probeRequired, S::publicAPI, R::required, B::required,
                                                V::apiDocumented}));
        for (const auto& [capability, assessment] : matrix->assessments) {
            EXPECT_EQ(matrix->values.at(capability), assessment.availability);
        }
    }

    auto replaced = transport.replacing(C::numericTemperatures, kTested);
    EXPECT_EQ(replaced.assessments.at(C::numericTemperatures), kTested);
    EXPECT_EQ(replaced.values.at(C::numericTemperatures), A::availableReadOnly);
    EXPECT_EQ(replaced.replacing(C::numericTemperatures, transport.assessments.at(C::numericTemperatures)), transport);
    EXPECT_EQ(transport.values.at(C::numericTemperatures), A::probeRequired);

    auto added = HardwareHelperCapabilities::make(9, {}).replacing(C::fanTelemetry, kTested);
    EXPECT_EQ(added.values, (std::map<C, A>{{C::fanTelemetry, A::availableReadOnly}}));
    EXPECT_EQ(added.protocolVersion, 9);
}

TEST(HardwareHelperCapabilitiesTests, MapsAreFlatKeyValueArraysReadInAnyOrder) {
    const auto& transport = HardwareHelperCapabilities::transportOnly();
    auto json = encodeToJSONValue(transport);
    ASSERT_TRUE(json.isObject());
    const JSONValue& values = *json.asObject().find("values");
    ASSERT_TRUE(values.isArray());
    EXPECT_EQ(values.asArray().size(), 10u);
    EXPECT_EQ(decodeFromJSONValue<HardwareHelperCapabilities>(json), transport);

    auto reordered = decodeJSON<HardwareHelperCapabilities>(R"({"protocolVersion": 9, "extra": 1,
        "values": ["fanTelemetry", "helperRequired", "fanPolicy", "unavailable", "fanPolicy", "availableReadOnly"],
        "assessments": ["fanPolicy", {"availability": "unavailable", "source": "none", "readback": "required",
                                      "rollback": "required", "validation": "notValidated", "note": "x"}]})");
    // The later pair wins, and values that disagree with the assessments stay as read.
    EXPECT_EQ(reordered.values, (std::map<C, A>{{C::fanTelemetry, A::helperRequired}, {C::fanPolicy, A::availableReadOnly}}));
    EXPECT_EQ(reordered.assessments.at(C::fanPolicy), transport.assessments.at(C::fanPolicy));

    struct Row {
        const char* name;
        const char* json;
        DecodingError::Case expected;
    };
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
    for (const auto& row : rows) EXPECT_EQ(decodingFailure(row.json), row.expected) << row.name;
}

}  // namespace
}  // namespace zolvat
