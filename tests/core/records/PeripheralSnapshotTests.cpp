/*
 * Checks the rules for one observation of a peripheral kind and for a snapshot that must hold each
 * kind exactly once. Observations are built through make, gathered into a snapshot, and then
 * compared directly or after a trip through JSON. Decoding has to enforce the same rules as make
 * and report them with the same PeripheralTimelineError cases, while malformed input ends in
 * DecodingError.
 */
#include "core/records/PeripheralSnapshot.hpp"

#include <gtest/gtest.h>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using PeripheralSnapshotState = PeripheralObservationState;
using PeripheralSnapshotErrorCase = PeripheralTimelineError::Case;

// Gives one observation per kind in the order of allPeripheralKinds, which is a complete set that
// a snapshot accepts.
std::vector<PeripheralObservation> allObserved(std::int64_t count = 1) {
    std::vector<PeripheralObservation> out;
    for (auto kind : allPeripheralKinds) out.push_back(PeripheralObservation::make(kind, PeripheralSnapshotState::observed, count));
    return out;
}

template <class F>
std::optional<PeripheralSnapshotErrorCase> snapshotErrorOf(F&& f) {
    return testing::thrownCase<PeripheralTimelineError>(f);
}

TEST(PeripheralObservationTest, CountMustMatchStateAndBounds) {
    struct Case {
        PeripheralSnapshotState state;
        std::optional<std::int64_t> count;
        std::optional<PeripheralSnapshotErrorCase> error;
    };
    // A count is required when the state is observed and forbidden otherwise, and it must lie from
    // 0 to 1024. Both directions of a mismatch, a missing count and an unwanted one, give
    // countWithoutObservation. Zero is a real count, so permissionRequired with 0 is refused just
    // as it would be with 5.
    const Case cases[] = {
        {PeripheralSnapshotState::observed, 0, std::nullopt},
        {PeripheralSnapshotState::observed, 1024, std::nullopt},
        {PeripheralSnapshotState::unsupported, std::nullopt, std::nullopt},
        {PeripheralSnapshotState::observed, 1025, PeripheralSnapshotErrorCase::invalidCount},
        {PeripheralSnapshotState::observed, -1, PeripheralSnapshotErrorCase::invalidCount},
        {PeripheralSnapshotState::observed, std::nullopt, PeripheralSnapshotErrorCase::countWithoutObservation},
        {PeripheralSnapshotState::permissionRequired, 0, PeripheralSnapshotErrorCase::countWithoutObservation},
        // The range test comes first.
        {PeripheralSnapshotState::unavailable, 2000, PeripheralSnapshotErrorCase::invalidCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.state)) + " " + (c.count ? std::to_string(*c.count) : "none"));
        if (c.error) {
            EXPECT_EQ(snapshotErrorOf([&] { PeripheralObservation::make(PeripheralKind::usb, c.state, c.count); }), *c.error);
        } else {
            auto observation = PeripheralObservation::make(PeripheralKind::usb, c.state, c.count);
            EXPECT_EQ(observation.count, c.count);
        }
    }
}

TEST(PeripheralSnapshotTest, StoresObservationsSortedByRawText) {
    // The list goes in by allPeripheralKinds and must come out by the text of each kind. The
    // stored order therefore does not depend on the order in which a caller collected the
    // observations.
    auto snapshot = PeripheralSnapshot::make(Date(100), allObserved());
    std::vector<std::string_view> order;
    for (const auto& observation : snapshot.observations) order.push_back(toString(observation.kind));
    EXPECT_EQ(order, (std::vector<std::string_view>{"audio", "bluetooth", "display", "network", "storage",
                                                     "thunderbolt", "usb"}));
    EXPECT_EQ(snapshot.observation(PeripheralKind::thunderbolt).kind, PeripheralKind::thunderbolt);
}

TEST(PeripheralSnapshotTest, RefusesMissingOrDuplicateKinds) {
    auto six = allObserved();
    six.pop_back();
    // This list has seven entries again, the right number, but repeats the first kind and lacks
    // the last. Comparing sizes alone would let it through.
    auto duplicate = six;
    duplicate.push_back(duplicate.front());
    for (const auto& observations : {six, duplicate, std::vector<PeripheralObservation>{}}) {
        EXPECT_EQ(snapshotErrorOf([&] { PeripheralSnapshot::make(Date(0), observations); }), PeripheralSnapshotErrorCase::missingOrDuplicateKind);
    }
}

TEST(PeripheralSnapshotTest, DecodesInAnyOrderAndRunsTheConstructorChecks) {
    auto snapshot = PeripheralSnapshot::make(Date(5), allObserved(2));
    // The kinds are neither in stored order nor in enum order, and the unknown key "extra" is
    // ignored. Equality with the built snapshot shows that decoding sorts as make does.
    std::string json = R"({"capturedAt":5,"extra":1,"observations":[)"
                       R"({"kind":"usb","state":"observed","count":2},{"kind":"display","state":"observed","count":2},)"
                       R"({"kind":"audio","state":"observed","count":2},{"kind":"network","state":"observed","count":2},)"
                       R"({"kind":"storage","state":"observed","count":2},{"kind":"bluetooth","state":"observed","count":2},)"
                       R"({"kind":"thunderbolt","state":"observed","count":2}]})";
    EXPECT_EQ(decodeJSON<PeripheralSnapshot>(json), snapshot);
    EXPECT_EQ(decodeJSON<PeripheralSnapshot>(encodeJSON(snapshot)), snapshot);

    // An explicit null and a missing key both mean no count. That suits unsupported but breaks the
    // rule for observed, as the next check shows.
    EXPECT_EQ(decodeJSON<PeripheralObservation>(R"({"kind":"usb","state":"unsupported","count":null})").count,
              std::nullopt);
    EXPECT_EQ(snapshotErrorOf([] { decodeJSON<PeripheralObservation>(R"({"kind":"usb","state":"observed"})"); }),
              PeripheralSnapshotErrorCase::countWithoutObservation);
    EXPECT_EQ(snapshotErrorOf([] { decodeJSON<PeripheralObservation>(R"({"kind":"usb","state":"observed","count":1025})"); }),
              PeripheralSnapshotErrorCase::invalidCount);
    // An unknown kind is a fault of the text and not of the counts, so it surfaces as
    // DecodingError.
    EXPECT_THROW(decodeJSON<PeripheralObservation>(R"({"kind":"firewire","state":"unsupported"})"), DecodingError);
    EXPECT_THROW(decodeJSON<PeripheralSnapshot>(R"({"observations":[]})"), DecodingError);
}

TEST(PeripheralSnapshotTest, WritesAbsentCountByLeavingItOut) {
    auto observation = PeripheralObservation::make(PeripheralKind::audio, PeripheralSnapshotState::permissionRequired, std::nullopt);
    // Sorted keys make the text predictable enough to compare whole; the absent count must not
    // appear as null.
    EXPECT_EQ(encodeJSON(observation, {}, {.sortedKeys = true}), R"({"kind":"audio","state":"permissionRequired"})");
}

}  // namespace
}  // namespace zolvat
