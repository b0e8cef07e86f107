/*
 * Fixes the JSON form of a safety decision: an object whose single known key names the case, with
 * the blocker under "_0" inside it. The tests write and read that form, check which extra members
 * are tolerated and which shapes are refused, and then look at the blocker of each case. Reading
 * and writing go through the archive helpers.
 */
#include "core/missions/SafetyDecision.hpp"

#include <gtest/gtest.h>

#include "tests/core/missions/MissionTestSupport.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

TEST(SafetyDecisionTests, JSONFormRoundTrips) {
    struct Case {
        SafetyDecision decision;
        const char* json;
    };
    // The case without a blocker still writes an empty object, so its value has the same JSON type
    // as the others.
    const Case cases[] = {
        {SafetyDecision::proceed(), R"({"proceed":{}})"},
        {SafetyDecision::wait(SafetyBlocker::missingLease), R"({"wait":{"_0":"missingLease"}})"},
        {SafetyDecision::abort(SafetyBlocker::lowBattery), R"({"abort":{"_0":"lowBattery"}})"},
        // The form admits pairs the gate never produces.
        {SafetyDecision::wait(SafetyBlocker::emergencyStop), R"({"wait":{"_0":"emergencyStop"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archiveJSON(c.decision), c.json);
        EXPECT_EQ(fromArchiveJSON<SafetyDecision>(c.json), c.decision) << c.json;
    }
}

// Unknown members are skipped at both levels before the keys are counted: "note" next to "proceed"
// still leaves one known key.
TEST(SafetyDecisionTests, ReadingIgnoresUnknownMembers) {
    EXPECT_EQ(fromArchiveJSON<SafetyDecision>(R"({"note":1,"proceed":{"x":2}})"), SafetyDecision::proceed());
    EXPECT_EQ(fromArchiveJSON<SafetyDecision>(R"({"abort":{"_0":"expiredLease","_1":0}})"),
              SafetyDecision::abort(SafetyBlocker::expiredLease));
}

TEST(SafetyDecisionTests, ReadingRefusesMalformedDecisions) {
    struct Case {
        const char* json;
        DecodingError::Case kind;
        const char* description;
    };
    // The first three rows share one error because only known keys count: two for wait with abort,
    // none for the empty object, and none for "stop". The later rows have one known key, so their
    // errors come from its content. A null description means that only the kind is checked.
    const Case cases[] = {
        {R"({"wait":{"_0":"missingLease"},"abort":{"_0":"lowBattery"}})", DecodingError::Case::typeMismatch,
         "Invalid number of keys found, expected one."},
        {R"({})", DecodingError::Case::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"stop":{}})", DecodingError::Case::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"wait":{}})", DecodingError::Case::keyNotFound, nullptr},
        {R"({"abort":{"_0":"tired"}})", DecodingError::Case::dataCorrupted, nullptr},
        {R"({"proceed":true})", DecodingError::Case::typeMismatch, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto error = decodingError([&] { fromArchiveJSON<SafetyDecision>(c.json); });
        // The helper has already recorded a failure when there is no error, and reading an empty
        // optional would be undefined.
        if (!error) continue;
        EXPECT_EQ(error->kind(), c.kind);
        if (c.description) {
            EXPECT_EQ(error->debugDescription(), c.description);
        }
    }
}

TEST(SafetyDecisionTests, BlockerOfEachCase) {
    EXPECT_EQ(SafetyDecision::wait(SafetyBlocker::missingLease).blocker(), SafetyBlocker::missingLease);
    EXPECT_EQ(SafetyDecision::abort(SafetyBlocker::lowBattery).blocker(), SafetyBlocker::lowBattery);
    // Without a blocker the result is nullopt, so callers must test it before use.
    EXPECT_EQ(SafetyDecision::proceed().blocker(), std::nullopt);
    // The same blocker under different cases is not equal, so equality has to compare the case as
    // well.
    EXPECT_NE(SafetyDecision::wait(SafetyBlocker::lowBattery), SafetyDecision::abort(SafetyBlocker::lowBattery));
}

}  // namespace
}  // namespace zolvat
