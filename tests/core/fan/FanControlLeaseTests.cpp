/*
 * Checks the JSON form and equality of leases, boost requests and lifecycle values, which are
 * plain records that accept contradictory contents, such as an expiry before the issue time,
 * without complaint.
 */
#include "core/fan/FanControlLease.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

const FanControlLease kLease{*UUID::fromString("99999999-8888-4777-8666-555555555555"), Date(1000), Date(400)};

TEST(FanControlLeaseTests, RecordsRoundTripWithoutChecks) {
    // Expiry before issue and unsorted targets are not the records' business.
    FanBoostRequest request{kLease, {{1, 4000.5}, {0, -3}}};
    auto decoded = decodeJSON<FanBoostRequest>(encodeJSON(request));
    EXPECT_EQ(decoded, request);
    EXPECT_EQ(decoded.targets.front().fanIndex, 1);

    FanBoostRequest reordered{kLease, {{0, -3}, {1, 4000.5}}};
    // Equality compares targets in their listed order, unlike the request digest, which ignores
    // it.
    EXPECT_NE(reordered, request);

    FanBoostRequest withNaN{kLease, {{0, std::nan("")}}};
    // NaN is unequal to itself, so a request holding one differs even from itself and cannot be
    // checked by an equality round trip.
    EXPECT_NE(withNaN, withNaN);
}

TEST(FanControlLeaseTests, DecodingNeedsEveryKeyAndIgnoresUnknownOnes) {
    std::string lease = R"({"id":"99999999-8888-4777-8666-555555555555","issuedAt":1000,"expiresAt":400,"x":1})";
    EXPECT_EQ(decodeJSON<FanControlLease>(lease), kLease);
    EXPECT_THROW(decodeJSON<FanControlLease>(R"({"id":"99999999-8888-4777-8666-555555555555","issuedAt":1})"),
                 DecodingError);
    // A quoted number is refused rather than converted to an index.
    EXPECT_THROW(decodeJSON<FanBoostTarget>(R"({"fanIndex":"0","targetRPM":1})"), DecodingError);
}

TEST(FanControlLeaseTests, LifecycleIsItsCaseName) {
    EXPECT_EQ(decodeJSON<FanControlLifecycle>(R"("sleepOrWake")"), FanControlLifecycle::sleepOrWake);
    EXPECT_EQ(encodeJSON(FanControlLifecycle::systemShutdown), R"("systemShutdown")");
    for (const char* text : {R"("SleepOrWake")", R"("awake")", "1"}) {
        EXPECT_THROW(decodeJSON<FanControlLifecycle>(text), DecodingError) << text;
    }
}

}  // namespace
}  // namespace zolvat
