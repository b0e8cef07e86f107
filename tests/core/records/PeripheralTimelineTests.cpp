/*
 * Checks how a timeline turns successive peripheral snapshots into events. Each record call
 * compares the new snapshot with the latest one, returns the changes, stores them up to a limit
 * and keeps the new snapshot for the next comparison. Snapshots therefore have to arrive in time
 * order, and one that is older is refused without altering anything. The later tests cover the
 * stored JSON form, where decoding checks the limit, the order of events and whether each event's
 * counts fit its change.
 */
#include "core/records/PeripheralTimeline.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using TimelineKind = PeripheralKind;
using Change = PeripheralLifecycleChange;
using TimelineErrorCase = PeripheralTimelineError::Case;

// Every kind observed once unless overridden; nullopt means `unavailable`.
PeripheralSnapshot timelineSnapshot(double at, std::map<TimelineKind, std::optional<std::int64_t>> overrides = {}) {
    std::vector<PeripheralObservation> observations;
    for (auto kind : allPeripheralKinds) {
        std::optional<std::int64_t> count = 1;
        // A kind missing from the map keeps the count 1, while a kind mapped to nullopt becomes
        // unavailable. Using find keeps the two apart, which a plain lookup with a default would
        // not.
        if (auto it = overrides.find(kind); it != overrides.end()) count = it->second;
        observations.push_back(PeripheralObservation::make(
            kind, count ? PeripheralObservationState::observed : PeripheralObservationState::unavailable, count));
    }
    return PeripheralSnapshot::make(Date(at), observations);
}

template <class F>
std::optional<TimelineErrorCase> timelineErrorOf(F&& f) {
    return testing::thrownCase<PeripheralTimelineError>(f);
}

TEST(PeripheralTimelineTest, FirstRecordingOnlyKeepsTheSnapshot) {
    PeripheralTimeline timeline(512);
    // With nothing to compare against, the first snapshot yields no events, even though each kind
    // in it is observed.
    EXPECT_TRUE(timeline.record(timelineSnapshot(10), std::nullopt).empty());
    EXPECT_EQ(timeline.latestSnapshot(), timelineSnapshot(10));
    // Equal counts give no events, but the later snapshot still replaces the stored one, so its
    // time becomes the new lower bound.
    EXPECT_TRUE(timeline.record(timelineSnapshot(20), std::nullopt).empty());
    EXPECT_EQ(timeline.latestSnapshot(), timelineSnapshot(20));
}

TEST(PeripheralTimelineTest, ChangesBecomeEventsInKindOrder) {
    struct Case {
        std::optional<std::int64_t> before, after;
        std::optional<Change> change;
    };
    // A higher count is attached and a lower one detached. Losing the count is becameUnavailable
    // and gaining one is becameAvailable, even when the new count is 0. A row without a change
    // expects an empty result.
    const Case cases[] = {
        {1, 2, Change::attached},
        {2, 1, Change::detached},
        {2, std::nullopt, Change::becameUnavailable},
        {std::nullopt, 0, Change::becameAvailable},
        {3, 3, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new timeline for each row keeps the previous row's snapshot out of the comparison.
        // Only storage differs between the two snapshots, so at most one event can appear.
        PeripheralTimeline timeline(512);
        timeline.record(timelineSnapshot(0, {{TimelineKind::storage, c.before}}), std::nullopt);
        auto events = timeline.record(timelineSnapshot(1, {{TimelineKind::storage, c.after}}), std::nullopt);
        if (!c.change) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, TimelineKind::storage);
        EXPECT_EQ(events[0].change, *c.change);
        EXPECT_EQ(events[0].previousCount, c.before);
        EXPECT_EQ(events[0].currentCount, c.after);
    }

    // Not observed in two different ways is still no event.
    auto unsupported = timelineSnapshot(0);
    auto permission = timelineSnapshot(1);
    // The helper can produce just observed and unavailable, so the observations are replaced
    // directly to get the other two states.
    for (auto& o : unsupported.observations) o = {o.kind, PeripheralObservationState::unsupported, std::nullopt};
    for (auto& o : permission.observations) o = {o.kind, PeripheralObservationState::permissionRequired, std::nullopt};
    PeripheralTimeline timeline(512);
    timeline.record(unsupported, std::nullopt);
    EXPECT_TRUE(timeline.record(permission, std::nullopt).empty());

    auto mission = UUID::random();
    PeripheralTimeline several(512);
    several.record(timelineSnapshot(0), std::nullopt);
    // Three kinds change at once. The events follow neither the order of the overrides nor the
    // alphabetical order in which a snapshot stores its kinds, since that would put audio before
    // display.
    auto events = several.record(timelineSnapshot(7, {{TimelineKind::network, 4}, {TimelineKind::audio, 0}, {TimelineKind::display, 2}}), mission);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, TimelineKind::display);
    EXPECT_EQ(events[1].kind, TimelineKind::audio);
    EXPECT_EQ(events[2].kind, TimelineKind::network);
    // Events take their time from the newer snapshot and their mission from the record call, so
    // events of one call share both and differ by id.
    for (const auto& event : events) {
        EXPECT_EQ(event.occurredAt, Date(7));
        EXPECT_EQ(event.missionID, mission);
    }
    EXPECT_NE(events[0].id, events[1].id);
    EXPECT_EQ(several.events(), events);
}

TEST(PeripheralTimelineTest, KeepsTheNewestEventsUpToTheLimitButReturnsAll) {
    PeripheralTimeline timeline(2);
    timeline.record(timelineSnapshot(0), std::nullopt);
    // Three changes meet a limit of two. The caller still receives all three, while the timeline
    // drops events[0], the oldest in order. A caller that needs the full set must use the return
    // value.
    auto events = timeline.record(timelineSnapshot(1, {{TimelineKind::display, 2}, {TimelineKind::usb, 2}, {TimelineKind::audio, 2}}), std::nullopt);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(timeline.events(), (std::vector<PeripheralLifecycleEvent>{events[1], events[2]}));
}

TEST(PeripheralTimelineTest, RefusesAnOlderSnapshotAndLeavesTheTimelineUnchanged) {
    PeripheralTimeline timeline(512);
    timeline.record(timelineSnapshot(10), std::nullopt);
    timeline.record(timelineSnapshot(20, {{TimelineKind::usb, 3}}), std::nullopt);
    // A full copy is taken first, so the comparison after the throw covers the events and the
    // stored snapshot together. The refusal has to come before any change to either.
    auto before = timeline;
    EXPECT_EQ(timelineErrorOf([&] { timeline.record(timelineSnapshot(19, {{TimelineKind::usb, 0}}), std::nullopt); }),
              TimelineErrorCase::timestampMovedBackward);
    EXPECT_EQ(timeline, before);
    // A snapshot with the same time as the latest is accepted. Its single event, usb from 3 to 0,
    // also confirms that the refused snapshot with count 0 was not kept; otherwise there would be
    // no change to report.
    EXPECT_EQ(timeline.record(timelineSnapshot(20, {{TimelineKind::usb, 0}}), std::nullopt).size(), 1u);
}

TEST(PeripheralTimelineTest, RemovingEventsKeepsTheSnapshotToDiffAgainst) {
    PeripheralTimeline timeline(512);
    timeline.record(timelineSnapshot(0), std::nullopt);
    timeline.record(timelineSnapshot(1, {{TimelineKind::usb, 5}}), std::nullopt);
    timeline.removeAllEvents();
    EXPECT_TRUE(timeline.events().empty());
    // The comparison still starts from the 5 recorded before the removal. Had the snapshot gone
    // with the events, this call would count as a first recording and return nothing.
    auto events = timeline.record(timelineSnapshot(2, {{TimelineKind::usb, 4}}), std::nullopt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].change, Change::detached);
    EXPECT_EQ(events[0].previousCount, 5);
}

// The constructor reports a limit out of range with std::invalid_argument, whereas decoding the
// same limits gives the invalidLimit case. 2048 is the largest limit accepted.
TEST(PeripheralTimelineTest, RefusesAnInvalidLimitAtConstruction) {
    EXPECT_THROW(PeripheralTimeline(0), std::invalid_argument);
    EXPECT_THROW(PeripheralTimeline(2049), std::invalid_argument);
    EXPECT_NO_THROW(PeripheralTimeline(2048));
}

TEST(PeripheralTimelineTest, RoundTripsThroughItsFileForm) {
    PeripheralTimeline timeline(3);
    timeline.record(timelineSnapshot(0), std::nullopt);
    // Usb goes from 1 to 2 with a mission, then from 2 to unavailable without one. The stored form
    // thus holds one event with a missionID and one without, and one with a missing current count.
    timeline.record(timelineSnapshot(1, {{TimelineKind::usb, 2}}), UUID::random());
    timeline.record(timelineSnapshot(2, {{TimelineKind::usb, std::nullopt}}), std::nullopt);
    auto json = encodeJSON(timeline);
    EXPECT_EQ(decodeJSON<PeripheralTimeline>(json), timeline);
    EXPECT_EQ(json.find("missionID"), json.rfind("missionID"));  // the absent one is left out

    PeripheralTimeline empty(7);
    // A timeline that has recorded nothing leaves latestSnapshot out, and an explicit null is read
    // back as the same state.
    EXPECT_EQ(encodeJSON(empty), R"({"eventLimit":7,"events":[]})");
    EXPECT_EQ(decodeJSON<PeripheralTimeline>(R"({"eventLimit":7,"latestSnapshot":null,"events":[]})"), empty);
}

// Builds one stored event as raw text. The counts argument is spliced in as it stands, so it must
// be empty or begin with a comma; this lets a case write null, omit a count or use one out of
// range. The id is fixed, so two events built here share it.
std::string timelineEvent(const std::string& change, const std::string& counts, double at = 1) {
    return R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"usb","change":")" + change + "\"" + counts +
           R"(,"occurredAt":)" + std::to_string(at) + "}";
}

TEST(PeripheralTimelineTest, DecodingChecksLimitEventsAndTheirShape) {
    std::string latest = encodeJSON(timelineSnapshot(5));
    // The embedded snapshot is taken at time 5, which is the latest time an event in these
    // documents may carry.
    auto timelineJSON = [&](const std::string& limit, const std::string& events, bool withSnapshot = true) {
        return R"({"eventLimit":)" + limit + (withSnapshot ? R"(,"latestSnapshot":)" + latest : std::string()) +
               R"(,"events":[)" + events + "]}";
    };
    const std::string attached = timelineEvent("attached", R"(,"previousCount":1,"currentCount":2)");
    struct Case {
        std::string json;
        std::optional<TimelineErrorCase> error;
    };
    // Events need a snapshot, must not be later than it, must not run backward in time and must
    // not outnumber the limit. An event at 6 fails against the snapshot at 5, and the pair at 3
    // and 1 fails on order, while two events at time 1 with equal ids pass. The counts must also
    // fit the change: attached from 3 to 3 and becameAvailable with an earlier count are both
    // invalidArchive. Counts outside 0 to 1024 give invalidCount instead.
    const Case cases[] = {
        {timelineJSON("0", ""), TimelineErrorCase::invalidLimit},
        {timelineJSON("2049", ""), TimelineErrorCase::invalidLimit},
        {timelineJSON("2048", attached), std::nullopt},
        {timelineJSON("2048", attached, false), TimelineErrorCase::invalidArchive},
        {timelineJSON("8", timelineEvent("attached", R"(,"previousCount":1,"currentCount":2)", 6)), TimelineErrorCase::invalidArchive},
        {timelineJSON("8", timelineEvent("detached", R"(,"previousCount":2,"currentCount":1)", 3) + "," + attached),
         TimelineErrorCase::invalidArchive},
        {timelineJSON("8", attached + "," + attached), std::nullopt},
        {timelineJSON("1", attached + "," + attached), TimelineErrorCase::invalidArchive},
        {timelineJSON("8", timelineEvent("attached", R"(,"previousCount":3,"currentCount":3)")), TimelineErrorCase::invalidArchive},
        {timelineJSON("8", timelineEvent("becameAvailable", R"(,"previousCount":0,"currentCount":3)")),
         TimelineErrorCase::invalidArchive},
        {timelineJSON("8", timelineEvent("becameUnavailable", R"(,"previousCount":0,"currentCount":null)")), std::nullopt},
        {timelineJSON("8", timelineEvent("attached", R"(,"previousCount":1,"currentCount":1025)")), TimelineErrorCase::invalidCount},
        {timelineJSON("8", timelineEvent("detached", R"(,"previousCount":-1,"currentCount":0)")), TimelineErrorCase::invalidCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.error) {
            EXPECT_EQ(timelineErrorOf([&] { decodeJSON<PeripheralTimeline>(c.json); }), *c.error);
        } else {
            EXPECT_NO_THROW(decodeJSON<PeripheralTimeline>(c.json));
        }
    }
    // The events key is required, even if the list is empty. A change name that does not exist is
    // likewise a decoding failure and not an invalid archive.
    EXPECT_THROW(decodeJSON<PeripheralTimeline>(R"({"eventLimit":8})"), DecodingError);
    EXPECT_THROW(decodeJSON<PeripheralTimeline>(timelineJSON("8", timelineEvent("moved", ""))), DecodingError);
}

}  // namespace
}  // namespace zolvat
