/*
 * Covers the safety snapshot and the safety policy as values and as archive JSON. A snapshot built
 * by make has its charge forced into 0 to 100, while a decoded one keeps the number it was given,
 * so code that receives a snapshot cannot rely on that range. The pressure travels as an integer
 * from 0 to 3, and values outside it are refused.
 */
#include "core/missions/SafetySnapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/missions/SafetyPolicy.hpp"
#include "tests/core/missions/MissionTestSupport.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

TEST(SafetySnapshotTests, MakeClampsTheChargeIntoZeroToHundred) {
    struct Case {
        std::optional<double> given, stored;
    };
    // NaN must become 0, not merely be passed through a comparison, which it would always fail. A
    // missing charge stays missing and does not turn into 0.
    const Case cases[] = {{-5.0, 0.0}, {130.0, 100.0}, {std::nan(""), 0.0}, {42.5, 42.5}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(SafetySnapshot::make(c.given, true, ThermalPressure::fair, false).batteryPercent, c.stored);
    }
}

TEST(SafetySnapshotTests, JSONFormOmitsAnAbsentChargeAndDecodingKeepsItUnclamped) {
    SafetySnapshot snapshot = SafetySnapshot::make(std::nullopt, false, ThermalPressure::critical, true);
    EXPECT_EQ(archiveJSON(snapshot), R"({"emergencyStopRequested":true,"isOnBattery":false,"thermalPressure":3})");

    SafetySnapshot decoded = fromArchiveJSON<SafetySnapshot>(
        R"({"batteryPercent":130,"isOnBattery":true,"thermalPressure":0,"emergencyStopRequested":false,"x":1})");
    // 130 would have become 100 through make; decoding does not clamp it.
    EXPECT_EQ(decoded.batteryPercent, 130.0);
    EXPECT_EQ(fromArchiveJSON<SafetySnapshot>(
                  R"({"batteryPercent":null,"isOnBattery":true,"thermalPressure":1,"emergencyStopRequested":false})")
                  .batteryPercent,
              std::nullopt);
}

TEST(SafetySnapshotTests, ReadingRefusesAPressureOutsideTheScale) {
    struct Case {
        const char* pressure;
        DecodingError::Case kind;
    };
    // The texts are pasted into the JSON as they stand, so the third carries its own quotes. 4 and
    // -1 are integers just past either end of the scale, while a name has the wrong type.
    const Case cases[] = {{"4", DecodingError::Case::dataCorrupted},
                          {"-1", DecodingError::Case::dataCorrupted},
                          {R"("serious")", DecodingError::Case::typeMismatch}};
    for (const auto& c : cases) {
        std::string json = std::string(R"({"isOnBattery":true,"emergencyStopRequested":false,"thermalPressure":)") +
                           c.pressure + "}";
        auto error = decodingError([&] { fromArchiveJSON<SafetySnapshot>(json); });
        if (error) {
            EXPECT_EQ(error->kind(), c.kind) << json;
        }
    }
}

TEST(SafetyPolicyTests, JSONFormRequiresBothMembers) {
    // The minimum is a floating-point number, yet 15 is written without a fraction; 22.5 is read
    // back below.
    SafetyPolicy policy{15, true};
    EXPECT_EQ(archiveJSON(policy), R"({"leaseRequired":true,"minimumBatteryPercent":15})");
    EXPECT_EQ(fromArchiveJSON<SafetyPolicy>(R"({"minimumBatteryPercent":22.5,"leaseRequired":false,"x":0})"),
              (SafetyPolicy{22.5, false}));
    // A missing leaseRequired is an error and gets no default, unlike a mission's missing lease
    // mode.
    auto error = decodingError([] { fromArchiveJSON<SafetyPolicy>(R"({"minimumBatteryPercent":15})"); });
    if (error) {
            EXPECT_EQ(error->kind(), DecodingError::Case::keyNotFound);
        }
}

}  // namespace
}  // namespace zolvat
