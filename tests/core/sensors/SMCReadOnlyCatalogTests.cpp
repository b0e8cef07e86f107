/*
 * Checks the fixed tables and rules that turn a Mac model identifier into sensor descriptors.
 * Temperature candidates come from a table for one model, while fan candidates first need the
 * model to be accepted by list or by rule and then depend on the fan count. Unknown models and bad
 * counts give empty results, not errors.
 */
#include "core/sensors/SMCReadOnlyCatalog.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(SMCReadOnlyCatalogTests, TemperatureCandidatesExistOnlyForMac16_1InTableOrder) {
    auto candidates = SMCReadOnlyCatalog::temperatureCandidates("Mac16,1");
    ASSERT_EQ(candidates.size(), 20u);
    std::vector<std::string> keys;
    for (const auto& descriptor : candidates) {
        keys.push_back(descriptor.key);
        EXPECT_EQ(descriptor.plausibleRange, (SMCPlausibleRange{5.0, 110.0}));
    }
    // Position decides the channel number. The first twelve keys are CPU channels 0 to 11, so
    // "Tp0e" is temperature.cpu.11, and numbering restarts at "Tg0G" as temperature.gpu.0.
    // Identifiers count from 0, display names from 1.
    EXPECT_EQ(keys, (std::vector<std::string>{"Te05", "Te0S", "Te09", "Te0H", "Tp01", "Tp05", "Tp09",
                                              "Tp0D", "Tp0V", "Tp0Y", "Tp0b", "Tp0e", "Tg0G", "Tg0H",
                                              "Tg0K", "Tg0L", "Tg0d", "Tg0e", "Tg0j", "Tg0k"}));
    EXPECT_EQ(candidates.front(), (SMCSensorDescriptor{"Te05", TelemetryMetric::cpuTemperature, "temperature.cpu.0",
                                                       "CPU sensor 1", {5.0, 110.0}}));
    EXPECT_EQ(candidates[11].channelIdentifier, "temperature.cpu.11");
    EXPECT_EQ(candidates[12], (SMCSensorDescriptor{"Tg0G", TelemetryMetric::gpuTemperature, "temperature.gpu.0",
                                                   "GPU sensor 1", {5.0, 110.0}}));
    EXPECT_EQ(candidates.back().channelIdentifier, "temperature.gpu.7");
    EXPECT_EQ(candidates.back().channelName, "GPU sensor 8");
    for (std::string_view other : {"mac16,1", "Mac16,1 ", "", "Mac16,2"}) {
        EXPECT_TRUE(SMCReadOnlyCatalog::temperatureCandidates(other).empty()) << other;
    }
}

TEST(SMCReadOnlyCatalogTests, FanTelemetryCandidatesByListAndByRule) {
    // Plain "Mac" names are judged by number: 13 and 17 are accepted before the comma and 1 and 32
    // after it, and leading zeros are allowed.
    for (std::string_view yes : {"MacBookPro18,3", "Macmini9,1", "iMac21,2", "Mac16,1", "Mac14,02", "Mac13,1",
                                 "Mac17,32", "Mac0000000000000014,2"}) {
        EXPECT_TRUE(SMCReadOnlyCatalog::isFanTelemetryCandidate(yes)) << yes;
    }
    // 12 and 18 fall outside the first range, 0 and 33 outside the second. "MacBookPro16,1" shows
    // that the number rule does not extend to other product names. An overlong run of digits is
    // refused even when its value is 14.
    for (std::string_view no : {"Mac12,1", "Mac18,1", "Mac14,0", "Mac14,33", "Mac14,2,1", "Mac,5", "Mac14,",
                                "mac14,2", "MacBookPro16,1", "Mac+14,2", "Mac 14,2", "Mac99999999999999999999,1",
                                "Mac00000000000000000014,2", "", "MacBookPro18,3 "}) {
        EXPECT_FALSE(SMCReadOnlyCatalog::isFanTelemetryCandidate(no)) << no;
    }
}

TEST(SMCReadOnlyCatalogTests, FanCandidatesPerFanIndex) {
    auto two = SMCReadOnlyCatalog::fanCandidates("Mac16,1", 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], (SMCSensorDescriptor{"F0Ac", TelemetryMetric::fanSpeed, "fan.0", "Fan 1", {0.0, 20000.0}}));
    EXPECT_EQ(two[1].key, "F1Ac");
    EXPECT_EQ(two[1].channelName, "Fan 2");
    auto eight = SMCReadOnlyCatalog::fanCandidates("Macmini9,1", 8);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back(), (SMCSensorDescriptor{"F7Ac", TelemetryMetric::fanSpeed, "fan.7", "Fan 8", {0.0, 20000.0}}));
    // A count of 9 gives no candidates at all; it is not cut down to eight.
    for (std::int64_t count : {0, -1, 9}) EXPECT_TRUE(SMCReadOnlyCatalog::fanCandidates("Mac16,1", count).empty());
    EXPECT_TRUE(SMCReadOnlyCatalog::fanCandidates("Mac12,1", 2).empty());
}

}  // namespace
}  // namespace zolvat
