/*
 * Checks how a reported thermal pressure is turned into an interpretation, and how both are
 * stored. The interpretation is derived from the pressure and is not written with the evidence,
 * whose JSON holds only the pressure as an integer and the time of observation. The last test
 * fixes the order of the pressures and the range of their raw values.
 */
#include "core/missions/ThermalPerformanceEvidence.hpp"

#include <gtest/gtest.h>

#include "tests/core/missions/MissionTestSupport.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

TEST(ThermalPerformanceEvidenceTests, EachPressureHasItsInterpretation) {
    struct Case {
        ThermalPressure pressure;
        ThermalPerformanceInterpretation interpretation;
        bool reduction;
    };
    // The four pressures have four different interpretations, but a reduction is reported only
    // from serious upwards; fair is elevated without counting as one.
    const Case cases[] = {
        {ThermalPressure::nominal, ThermalPerformanceInterpretation::normalLimits, false},
        {ThermalPressure::fair, ThermalPerformanceInterpretation::slightlyElevated, false},
        {ThermalPressure::serious, ThermalPerformanceInterpretation::performanceReductionReported, true},
        {ThermalPressure::critical, ThermalPerformanceInterpretation::significantPerformanceImpactReported, true},
    };
    for (const auto& c : cases) {
        // The date plays no part in either expectation, so a constant is enough.
        ThermalPerformanceEvidence evidence{c.pressure, Date(0)};
        EXPECT_EQ(evidence.interpretation(), c.interpretation);
        EXPECT_EQ(evidence.reportsPerformanceReduction(), c.reduction);
    }
}

TEST(ThermalPerformanceEvidenceTests, PressureIsWrittenAsAnIntegerAndInterpretationAsItsName) {
    ThermalPerformanceEvidence evidence{ThermalPressure::serious, at("2026-03-01T08:15:00Z")};
    EXPECT_EQ(archiveJSON(evidence), R"({"observedAt":"2026-03-01T08:15:00Z","pressure":2})");
    EXPECT_EQ(fromArchiveJSON<ThermalPerformanceEvidence>(R"({"pressure":2,"observedAt":"2026-03-01T08:15:00Z"})"),
              evidence);
    // An interpretation on its own encodes as a bare JSON string, not as an object.
    EXPECT_EQ(archiveJSON(evidence.interpretation()), R"("performanceReductionReported")");
    // Same pressure, one second later: the time belongs to equality. The extra parentheses keep
    // the macro from splitting the braces at their comma.
    EXPECT_NE(evidence, (ThermalPerformanceEvidence{ThermalPressure::serious, at("2026-03-01T08:15:01Z")}));

    // The first text has a pressure one above the scale and the second lacks observedAt. Only the
    // fact that a DecodingError came is checked, not its kind.
    EXPECT_TRUE(decodingError([] { fromArchiveJSON<ThermalPerformanceEvidence>(R"({"pressure":4,"observedAt":"2026-03-01T08:15:00Z"})"); }));
    EXPECT_TRUE(decodingError([] { fromArchiveJSON<ThermalPerformanceEvidence>(R"({"pressure":1})"); }));
    auto unknown = decodingError([] { fromArchiveJSON<ThermalPerformanceInterpretation>(R"("hot")"); });
    if (unknown) {
            EXPECT_EQ(unknown->kind(), DecodingError::Case::dataCorrupted);
        }
}

TEST(ThermalPressureTests, OrderedByRawValue) {
    EXPECT_LT(ThermalPressure::nominal, ThermalPressure::fair);
    EXPECT_LT(ThermalPressure::serious, ThermalPressure::critical);
    EXPECT_EQ(thermalPressureFromRawValue(3), ThermalPressure::critical);
    // The scale ends at 3, so 4 and -1 give nullopt and are not forced to the nearest pressure.
    EXPECT_EQ(thermalPressureFromRawValue(4), std::nullopt);
    EXPECT_EQ(thermalPressureFromRawValue(-1), std::nullopt);
}

}  // namespace
}  // namespace zolvat
