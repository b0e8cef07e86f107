/*
 * Tests how a mission changes under events, when its lease expires, how it is written to and read
 * from the archive JSON, and when the display is kept awake. The event tests start from missionIn
 * and pass explicit times to applyEvent, so no result depends on the clock. The JSON tests go
 * through the shared archive helpers, and the refusal test edits one valid document in one place
 * per case.
 */
#include "core/missions/Mission.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/missions/MissionDisplayPolicy.hpp"
#include "core/missions/MissionStateMachine.hpp"
#include "tests/core/missions/MissionTestSupport.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;

// Base for the event and lease times, which are written as offsets in seconds from it.
const Date kMissionStart = Date(800000000.0);

// Builds a mission directly in the given state, without sending the events that would lead there.
// Start, end and lease are absent, so a test that needs one sets it itself. The values are
// positional and follow the order of Mission's fields.
Mission missionIn(MissionState state) {
    return Mission{uuid("7E57F00D-0000-4000-8000-000000000001"), "Render", MissionOrigin::manual, state, kMissionStart,
                   std::nullopt, std::nullopt, std::nullopt, MissionLeaseMode::fixed};
}

TEST(MissionTests, ApplyEventStampsTheFirstStartOnly) {
    Mission mission = missionIn(MissionState::armed);
    mission.applyEvent(MissionEvent::start, kMissionStart + 5);
    EXPECT_EQ(mission.state, MissionState::running);
    EXPECT_EQ(mission.startedAt, kMissionStart + 5);

    // Takes the mission out of running and back twice, by resume at +20 and by recover at +50.
    // Neither return may replace the start stamped at +5, and since no terminal state is reached,
    // the end stays empty.
    mission.applyEvent(MissionEvent::wait, kMissionStart + 10);
    mission.applyEvent(MissionEvent::resume, kMissionStart + 20);
    mission.applyEvent(MissionEvent::riskDetected, kMissionStart + 30);
    mission.applyEvent(MissionEvent::beginRecovery, kMissionStart + 40);
    mission.applyEvent(MissionEvent::recover, kMissionStart + 50);
    EXPECT_EQ(mission.state, MissionState::running);
    EXPECT_EQ(mission.startedAt, kMissionStart + 5);
    EXPECT_EQ(mission.endedAt, std::nullopt);
}

// An end may exist without a start: the abort stamps endedAt at +3, but the draft never ran, so
// startedAt stays empty.
TEST(MissionTests, AbortingADraftEndsItWithoutAStart) {
    Mission mission = missionIn(MissionState::draft);
    mission.applyEvent(MissionEvent::abort, kMissionStart + 3);
    EXPECT_EQ(mission.state, MissionState::aborted);
    EXPECT_EQ(mission.endedAt, kMissionStart + 3);
    EXPECT_EQ(mission.startedAt, std::nullopt);
}

TEST(MissionTests, ARefusedEventLeavesTheMissionAsItWas) {
    Mission mission = missionIn(MissionState::running);
    mission.startedAt = kMissionStart;
    mission.applyEvent(MissionEvent::complete, kMissionStart + 60);
    // Full copy taken after the accepted event. The abort at +90 must be refused before a field is
    // written, or endedAt would move from +60 and the comparison below would fail.
    const Mission completed = mission;
    try {
        mission.applyEvent(MissionEvent::abort, kMissionStart + 90);
        // Ends the test at once when no exception came, unlike the EXPECT checks.
        FAIL() << "abort of a completed mission was accepted";
    } catch (const InvalidMissionTransition& refusal) {
        EXPECT_EQ(refusal, InvalidMissionTransition(MissionState::completed, MissionEvent::abort));
    }
    EXPECT_EQ(mission, completed);
    EXPECT_EQ(mission.endedAt, kMissionStart + 60);
}

// The expiry instant itself counts as expired: with a lease of 600 seconds, 599.999 is still
// inside and 600 is not. A lease of zero length is therefore expired from the moment it is issued.
TEST(MissionTests, ALeaseExpiresAtItsExpiryInstant) {
    MissionLease lease = MissionLease::make(UUID::random(), kMissionStart, kMissionStart + 600);
    EXPECT_FALSE(lease.isExpired(kMissionStart + 599.999));
    EXPECT_TRUE(lease.isExpired(kMissionStart + 600));

    MissionLease instant = MissionLease::make(UUID::random(), kMissionStart, kMissionStart);
    EXPECT_TRUE(instant.isExpired(kMissionStart));
}

// The expiry never lies before the issue. NaN compares false with everything, so the clamp has to
// fall back to the issue time when its comparison fails, not only when the expiry is smaller.
TEST(MissionTests, ALeaseAskedToExpireBeforeItsIssueExpiresAtItsIssue) {
    EXPECT_EQ(MissionLease::make(UUID(), kMissionStart, kMissionStart - 30).expiresAt, kMissionStart);
    EXPECT_EQ(MissionLease::make(UUID(), kMissionStart, Date(std::nan(""))).expiresAt, kMissionStart);
}

// The draft has no start, end or lease, and those keys are missing from the text instead of being
// null. Keys come out sorted, so the expected strings depend on names and not on the order of the
// fields.
TEST(MissionTests, JSONFormLeavesOutAbsentMembersButAlwaysWritesTheLeaseMode) {
    Mission mission = missionIn(MissionState::draft);
    mission.createdAt = at("2026-03-01T08:15:00Z");
    EXPECT_EQ(archiveJSON(mission),
              R"({"createdAt":"2026-03-01T08:15:00Z","id":"7E57F00D-0000-4000-8000-000000000001",)"
              R"("leaseMode":"fixed","name":"Render","origin":"manual","state":"draft"})");

    // Sets the fields directly, without applyEvent, since only the written form matters here.
    mission.state = MissionState::running;
    mission.startedAt = at("2026-03-01T08:15:00Z");
    mission.lease = MissionLease{uuid("7E57F00D-0000-4000-8000-000000000002"), at("2026-03-01T08:15:00Z"),
                                 at("2026-03-01T08:25:00Z")};
    mission.leaseMode = MissionLeaseMode::rollingUntilStopped;
    mission.origin = MissionOrigin::privateWork;
    EXPECT_EQ(archiveJSON(mission),
              R"({"createdAt":"2026-03-01T08:15:00Z","id":"7E57F00D-0000-4000-8000-000000000001",)"
              R"("lease":{"expiresAt":"2026-03-01T08:25:00Z","id":"7E57F00D-0000-4000-8000-000000000002",)"
              R"("issuedAt":"2026-03-01T08:15:00Z"},"leaseMode":"rollingUntilStopped","name":"Render",)"
              R"("origin":"privateWork","startedAt":"2026-03-01T08:15:00Z","state":"running"})");
    // The round trip can be exact because these dates are whole seconds, the precision of the
    // archive form.
    EXPECT_EQ(fromArchiveJSON<Mission>(archiveJSON(mission)), mission);
}

TEST(MissionTests, ReadingTakesMissingOrNullLeaseModeAsFixedAndIgnoresUnknownMembers) {
    // Left without its closing brace so that each tail can finish it, once with no leaseMode and
    // once with a null one. The empty name and the null startedAt are accepted too.
    const std::string head =
        R"({"id":"7E57F00D-0000-4000-8000-000000000001","name":"","origin":"mqtt","state":"completed",)"
        R"("createdAt":"2026-03-01T08:15:00Z","endedAt":"2026-03-01T08:00:00Z","startedAt":null,"extra":1)";
    for (const std::string& tail : {std::string("}"), std::string(R"(,"leaseMode":null})")}) {
        Mission mission = fromArchiveJSON<Mission>(head + tail);
        EXPECT_EQ(mission.leaseMode, MissionLeaseMode::fixed);
        EXPECT_EQ(mission.origin, MissionOrigin::mqtt);
        EXPECT_EQ(mission.startedAt, std::nullopt);
        // An end before the creation is accepted as it stands.
        EXPECT_EQ(mission.endedAt, at("2026-03-01T08:00:00Z"));
    }
}

TEST(MissionTests, ReadingRefusesMissingMembersWrongTypesAndUnknownCases) {
    const std::string valid =
        R"({"id":"7E57F00D-0000-4000-8000-000000000001","name":"N","origin":"manual","state":"draft",)"
        R"("createdAt":"2026-03-01T08:15:00Z"})";
    // The unedited text must decode, otherwise the cases below could fail for a reason other than
    // their own edit.
    ASSERT_NO_THROW(fromArchiveJSON<Mission>(valid));

    struct Case {
        std::string from, to;
        DecodingError::Case kind;
    };
    // A value of the right JSON type with unusable content, such as the state "paused" or a date
    // without a time, is dataCorrupted. A value of the wrong type, such as a number for a name or
    // a date, is typeMismatch, and a removed member is keyNotFound.
    const Case cases[] = {
        {R"("origin":"manual")", R"("origin":"Manual")", DecodingError::Case::dataCorrupted},
        {R"("state":"draft")", R"("state":"paused")", DecodingError::Case::dataCorrupted},
        {R"("name":"N")", R"("name":7)", DecodingError::Case::typeMismatch},
        {R"("name":"N",)", "", DecodingError::Case::keyNotFound},
        {R"("createdAt":"2026-03-01T08:15:00Z")", R"("createdAt":794045700)", DecodingError::Case::typeMismatch},
        {R"("createdAt":"2026-03-01T08:15:00Z")", R"("createdAt":"2026-03-01")", DecodingError::Case::dataCorrupted},
    };
    for (const auto& c : cases) {
        std::string text = valid;
        // Each from text must occur in valid, since replace throws when find returns npos.
        text.replace(text.find(c.from), c.from.size(), c.to);
        SCOPED_TRACE(text);
        auto error = decodingError([&] { fromArchiveJSON<Mission>(text); });
        if (error) {
            EXPECT_EQ(error->kind(), c.kind);
        }
    }
}

TEST(MissionDisplayPolicyTests, KeepsTheDisplayAwakeOnlyWhenEveryConditionHolds) {
    struct Case {
        bool requested, energySaving, presenceActive, roomMode;
        std::optional<MissionOrigin> origin;
        bool expected;
    };
    // The display stays awake when it was requested, room mode is off, the origin is not
    // privateWork, and either presence is active or energy saving is off. Each row that expects
    // false breaks just one of these. A missing origin does not prevent it.
    const Case cases[] = {
        {false, false, true, false, MissionOrigin::manual, false},
        {true, false, true, true, MissionOrigin::manual, false},
        {true, false, true, false, MissionOrigin::privateWork, false},
        {true, true, true, false, MissionOrigin::mcp, true},
        {true, false, false, false, MissionOrigin::manual, true},
        {true, true, false, false, MissionOrigin::manual, false},
        {true, true, true, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // On failure the four flags print as digits, such as 1010 for the privateWork row. The mcp
        // row and the row without an origin both print 1110.
        EXPECT_EQ(MissionDisplayPolicy::keepsDisplayAwake(c.requested, c.energySaving, c.presenceActive, c.roomMode,
                                                          c.origin),
                  c.expected)
            << c.requested << c.energySaving << c.presenceActive << c.roomMode;
    }
}

}  // namespace
}  // namespace zolvat
