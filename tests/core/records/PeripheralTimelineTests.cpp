#include "core/records/PeripheralTimeline.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Kind = PeripheralKind;
using Change = PeripheralLifecycleChange;
using ErrorCase = PeripheralTimelineError::Case;

// Every kind observed once unless overridden; nullopt means `unavailable`.
PeripheralSnapshot snapshot(double at, std::map<Kind, std::optional<std::int64_t>> overrides = {}) {
    std::vector<PeripheralObservation> observations;
    for (auto kind : allPeripheralKinds) {
        std::optional<std::int64_t> count = 1;
        if (auto it = overrides.find(kind); it != overrides.end()) count = it->second;
        observations.push_back(PeripheralObservation::make(
            kind, count ? PeripheralObservationState::observed : PeripheralObservationState::unavailable, count));
    }
    return PeripheralSnapshot::make(Date(at), observations);
}

template <class F>
std::optional<ErrorCase> errorOf(F&& f) {
    return testing::thrownCase<PeripheralTimelineError>(f);
}

TEST(PeripheralTimelineTest, FirstRecordingOnlyKeepsTheSnapshot) {
    PeripheralTimeline timeline(512);
    EXPECT_TRUE(timeline.record(snapshot(10), std::nullopt).empty());
    EXPECT_EQ(timeline.latestSnapshot(), snapshot(10));
    EXPECT_TRUE(timeline.record(snapshot(20), std::nullopt).empty());
    EXPECT_EQ(timeline.latestSnapshot(), snapshot(20));
}

TEST(PeripheralTimelineTest, ChangesBecomeEventsInKindOrder) {
    struct Case {
        std::optional<std::int64_t> before, after;
        std::optional<Change> change;
    };
    const Case cases[] = {
        {1, 2, Change::attached},
        {2, 1, Change::detached},
        {2, std::nullopt, Change::becameUnavailable},
        {std::nullopt, 0, Change::becameAvailable},
        {3, 3, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        PeripheralTimeline timeline(512);
        timeline.record(snapshot(0, {{Kind::storage, c.before}}), std::nullopt);
        auto events = timeline.record(snapshot(1, {{Kind::storage, c.after}}), std::nullopt);
        if (!c.change) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, Kind::storage);
        EXPECT_EQ(events[0].change, *c.change);
        EXPECT_EQ(events[0].previousCount, c.before);
        EXPECT_EQ(events[0].currentCount, c.after);
    }

    // Not observed in two different ways is still no event.
    auto unsupported = snapshot(0);
    auto permission = snapshot(1);
    for (auto& o : unsupported.observations) o = {o.kind, PeripheralObservationState::unsupported, std::nullopt};
    for (auto& o : permission.observations) o = {o.kind, PeripheralObservationState::permissionRequired, std::nullopt};
    PeripheralTimeline timeline(512);
    timeline.record(unsupported, std::nullopt);
    EXPECT_TRUE(timeline.record(permission, std::nullopt).empty());

    auto mission = UUID::random();
    PeripheralTimeline several(512);
    several.record(snapshot(0), std::nullopt);
    auto events = several.record(snapshot(7, {{Kind::network, 4}, {Kind::audio, 0}, {Kind::display, 2}}), mission);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::display);
    EXPECT_EQ(events[1].kind, Kind::audio);
    EXPECT_EQ(events[2].kind, Kind::network);
    for (const auto& event : events) {
        EXPECT_EQ(event.occurredAt, Date(7));
        EXPECT_EQ(event.missionID, mission);
    }
    EXPECT_NE(events[0].id, events[1].id);
    EXPECT_EQ(several.events(), events);
}

TEST(PeripheralTimelineTest, KeepsTheNewestEventsUpToTheLimitButReturnsAll) {
    PeripheralTimeline timeline(2);
    timeline.record(snapshot(0), std::nullopt);
    auto events = timeline.record(snapshot(1, {{Kind::display, 2}, {Kind::usb, 2}, {Kind::audio, 2}}), std::nullopt);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(timeline.events(), (std::vector<PeripheralLifecycleEvent>{events[1], events[2]}));
}

TEST(PeripheralTimelineTest, RefusesAnOlderSnapshotAndLeavesTheTimelineUnchanged) {
    PeripheralTimeline timeline(512);
    timeline.record(snapshot(10), std::nullopt);
    timeline.record(snapshot(20, {{Kind::usb, 3}}), std::nullopt);
    auto before = timeline;
    EXPECT_EQ(errorOf([&] { timeline.record(snapshot(19, {{Kind::usb, 0}}), std::nullopt); }),
              ErrorCase::timestampMovedBackward);
    EXPECT_EQ(timeline, before);
    EXPECT_EQ(timeline.record(snapshot(20, {{Kind::usb, 0}}), std::nullopt).size(), 1u);
}

TEST(PeripheralTimelineTest, RemovingEventsKeepsTheSnapshotToDiffAgainst) {
    PeripheralTimeline timeline(512);
    timeline.record(snapshot(0), std::nullopt);
    timeline.record(snapshot(1, {{Kind::usb, 5}}), std::nullopt);
    timeline.removeAllEvents();
    EXPECT_TRUE(timeline.events().empty());
    auto events = timeline.record(snapshot(2, {{Kind::usb, 4}}), std::nullopt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].change, Change::detached);
    EXPECT_EQ(events[0].previousCount, 5);
}

TEST(PeripheralTimelineTest, RefusesAnInvalidLimitAtConstruction) {
    EXPECT_THROW(PeripheralTimeline(0), std::invalid_argument);
    EXPECT_THROW(PeripheralTimeline(2049), std::invalid_argument);
    EXPECT_NO_THROW(PeripheralTimeline(2048));
}

TEST(PeripheralTimelineTest, RoundTripsThroughItsFileForm) {
    PeripheralTimeline timeline(3);
    timeline.record(snapshot(0), std::nullopt);
    timeline.record(snapshot(1, {{Kind::usb, 2}}), UUID::random());
    timeline.record(snapshot(2, {{Kind::usb, std::nullopt}}), std::nullopt);
    auto json = encodeJSON(timeline);
    EXPECT_EQ(decodeJSON<PeripheralTimeline>(json), timeline);
    EXPECT_EQ(json.find("missionID"), json.rfind("missionID"));  // the absent one is left out

    PeripheralTimeline empty(7);
    EXPECT_EQ(encodeJSON(empty), R"({"eventLimit":7,"events":[]})");
    EXPECT_EQ(decodeJSON<PeripheralTimeline>(R"({"eventLimit":7,"latestSnapshot":null,"events":[]})"), empty);
}

std::string event(const std::string& change, const std::string& counts, double at = 1) {
    return R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"usb","change":")" + change + "\"" + counts +
           R"(,"occurredAt":)" + std::to_string(at) + "}";
}

TEST(PeripheralTimelineTest, DecodingChecksLimitEventsAndTheirShape) {
    std::string latest = encodeJSON(snapshot(5));
    auto timelineJSON = [&](const std::string& limit, const std::string& events, bool withSnapshot = true) {
        return R"({"eventLimit":)" + limit + (withSnapshot ? R"(,"latestSnapshot":)" + latest : std::string()) +
               R"(,"events":[)" + events + "]}";
    };
    const std::string attached = event("attached", R"(,"previousCount":1,"currentCount":2)");
    struct Case {
        std::string json;
        std::optional<ErrorCase> error;
    };
    const Case cases[] = {
        {timelineJSON("0", ""), ErrorCase::invalidLimit},
        {timelineJSON("2049", ""), ErrorCase::invalidLimit},
        {timelineJSON("2048", attached), std::nullopt},
        {timelineJSON("2048", attached, false), ErrorCase::invalidArchive},
        {timelineJSON("8", event("attached", R"(,"previousCount":1,"currentCount":2)", 6)), ErrorCase::invalidArchive},
        {timelineJSON("8", event("detached", R"(,"previousCount":2,"currentCount":1)", 3) + "," + attached),
         ErrorCase::invalidArchive},
        {timelineJSON("8", attached + "," + attached), std::nullopt},
        {timelineJSON("1", attached + "," + attached), ErrorCase::invalidArchive},
        {timelineJSON("8", event("attached", R"(,"previousCount":3,"currentCount":3)")), ErrorCase::invalidArchive},
        {timelineJSON("8", event("becameAvailable", R"(,"previousCount":0,"currentCount":3)")),
         ErrorCase::invalidArchive},
        {timelineJSON("8", event("becameUnavailable", R"(,"previousCount":0,"currentCount":null)")), std::nullopt},
        {timelineJSON("8", event("attached", R"(,"previousCount":1,"currentCount":1025)")), ErrorCase::invalidCount},
        {timelineJSON("8", event("detached", R"(,"previousCount":-1,"currentCount":0)")), ErrorCase::invalidCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.error) {
            EXPECT_EQ(errorOf([&] { decodeJSON<PeripheralTimeline>(c.json); }), *c.error);
        } else {
            EXPECT_NO_THROW(decodeJSON<PeripheralTimeline>(c.json));
        }
    }
    EXPECT_THROW(decodeJSON<PeripheralTimeline>(R"({"eventLimit":8})"), DecodingError);
    EXPECT_THROW(decodeJSON<PeripheralTimeline>(timelineJSON("8", event("moved", ""))), DecodingError);
}

}  // namespace
}  // namespace zolvat
