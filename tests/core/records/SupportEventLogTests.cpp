/*
 * Checks a log of support events that stays in time order and holds at most 200 entries.
 * Appending, building from a list and decoding all lead to a sorted log, but they treat excess
 * differently: the first two drop the oldest events, while decoding refuses the document. The
 * encoded form is fixed as well, with readable text, sorted keys and whole-second times.
 */
#include "core/records/SupportEventLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zolvat {
namespace {

// Decoding needs this strategy because the log writes its times as ISO 8601 text.
const CodingOptions kISO{DateCodingStrategy::iso8601};

SupportEvent logEvent(double time, SupportEventCode code = SupportEventCode::missionStarted) {
    return SupportEvent{Date(time), code};
}

// Builds a document with a chosen version and number of events. Times step by one second, so they
// stay distinct and in order although the text holds no fractions.
std::string documentWith(int schemaVersion, int eventCount) {
    std::string events;
    for (int i = 0; i < eventCount; ++i) {
        if (i > 0) events += ",";
        events += R"({"code":"missionEnded","occurredAt":")" + Date(800000000.0 + i).iso8601String() + "\"}";
    }
    return R"({"schemaVersion":)" + std::to_string(schemaVersion) + R"(,"events":[)" + events + "]}";
}

void expectDataCorrupted(const std::string& text, const std::string& key, const std::string& description) {
    try {
        decodeJSON<SupportEventLog>(text, kISO);
        // Reached when decoding accepts the text, so a missing error is reported instead of
        // passing silently.
        ADD_FAILURE() << description << ": accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Case::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), description);
        // The path must consist of this key alone, which ties the error to a top-level field of
        // the document.
        EXPECT_EQ(error.codingPath(), CodingPath{CodingKey::key(key)});
    }
}

TEST(SupportEventLogTests, AppendKeepsTheNewest200InTimeOrder) {
    SupportEventLog log;
    // Fills the log exactly, with times 100 to 299, so that the next append is the first to exceed
    // the bound.
    for (int i = 0; i < 200; ++i) log.append(logEvent(100 + i));
    log.append(logEvent(50));  // older than everything held: dropped again
    ASSERT_EQ(log.events.size(), 200u);
    EXPECT_EQ(log.events.front(), logEvent(100));

    log.append(logEvent(400, SupportEventCode::appStopped));
    EXPECT_EQ(log.events.size(), 200u);
    EXPECT_EQ(log.events.front(), logEvent(101));
    EXPECT_EQ(log.events.back(), logEvent(400, SupportEventCode::appStopped));

    log.append(logEvent(250, SupportEventCode::supportPackageCreated));  // stamped earlier: stored in time order
    // Before this append the log holds 101 to 299 and 400, with 250 at index 149. The new event
    // goes in behind its equal at 150, then the oldest leaves and both move down by one, to 148
    // and 149.
    EXPECT_EQ(log.events[149], logEvent(250, SupportEventCode::supportPackageCreated));
    EXPECT_EQ(log.events[148], logEvent(250));
}

TEST(SupportEventLogTests, EqualTimesKeepArrivalOrderAndTheFirstLeavesFirst) {
    SupportEventLog log;
    log.append(logEvent(5, SupportEventCode::appStarted));
    log.append(logEvent(5, SupportEventCode::appStopped));
    EXPECT_EQ(log.events, (std::vector<SupportEvent>{logEvent(5, SupportEventCode::appStarted),
                                                     logEvent(5, SupportEventCode::appStopped)}));
    // Two events plus 199 make 201, so exactly one must go. Of the two stamped 5, it is the one
    // that arrived first.
    for (int i = 0; i < 199; ++i) log.append(logEvent(6));
    EXPECT_EQ(log.events.front(), logEvent(5, SupportEventCode::appStopped));
}

TEST(SupportEventLogTests, BuildingSortsAndCutsToTheNewest) {
    std::vector<SupportEvent> events;
    for (int i = 0; i < 250; ++i) events.push_back(logEvent(i));
    // The fixed seed keeps runs repeatable; the expected result, times 50 to 249, holds for
    // whatever order the shuffle produces.
    std::shuffle(events.begin(), events.end(), std::mt19937(7));
    SupportEventLog log(events);
    ASSERT_EQ(log.events.size(), 200u);
    EXPECT_EQ(log.schemaVersion, 1);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(log.events[i], logEvent(50 + i));
}

TEST(SupportEventLogTests, EncodedFormIsPrettySortedWithWholeSecondTimes) {
    // The fraction .6 is cut off, not rounded up, so the text shows 08:15:00.
    SupportEventLog log({SupportEvent{Date::fromTimeIntervalSince1970(1772352900.6), SupportEventCode::appStarted}});
    std::string json = log.encodedJSON();
    EXPECT_NE(json.find("\"occurredAt\" : \"2026-03-01T08:15:00Z\""), std::string::npos) << json;
    EXPECT_LT(json.find("\"code\""), json.find("\"occurredAt\""));
    EXPECT_LT(json.find("\"events\""), json.find("\"schemaVersion\""));
    EXPECT_NE(json.find('\n'), std::string::npos);

    SupportEventLog empty;
    EXPECT_NE(empty.encodedJSON().find("\"events\" : ["), std::string::npos);
    EXPECT_EQ(decodeJSON<SupportEventLog>(empty.encodedJSON(), kISO), empty);
}

TEST(SupportEventLogTests, DecodingRefusesOtherSchemasAndOverlongLists) {
    // Exactly 200 events are accepted and 201 are an error, since decoding does not trim the list
    // to fit.
    EXPECT_EQ(decodeJSON<SupportEventLog>(documentWith(1, 200), kISO).events.size(), 200u);
    expectDataCorrupted(documentWith(1, 201), "events", "Support-event log exceeds its bound");
    // The version is checked before the events are read.
    expectDataCorrupted(R"({"schemaVersion":2,"events":"not a list"})", "schemaVersion",
                        "Unsupported support-event schema");
    // An unknown code and a numeric time under the ISO strategy each make the whole document fail;
    // the event is not skipped.
    EXPECT_THROW(decodeJSON<SupportEventLog>(R"({"schemaVersion":1,"events":[{"code":"reboot","occurredAt":"2026-03-01T08:15:00Z"}]})", kISO),
                 DecodingError);
    EXPECT_THROW(decodeJSON<SupportEventLog>(R"({"schemaVersion":1,"events":[{"code":"appStarted","occurredAt":5}]})", kISO),
                 DecodingError);
}

TEST(SupportEventLogTests, DecodingSortsEventsStoredOutOfOrder) {
    // The stored order is reversed on purpose: the 08:00 event must come first after decoding, so
    // later appends can rely on a sorted list.
    auto log = decodeJSON<SupportEventLog>(
        R"({"schemaVersion":1,"events":[{"code":"appStopped","occurredAt":"2026-03-01T09:00:00Z"},)"
        R"({"code":"appStarted","occurredAt":"2026-03-01T08:00:00Z"}]})",
        kISO);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].code, SupportEventCode::appStarted);
    EXPECT_EQ(log.events[1].code, SupportEventCode::appStopped);
}

}  // namespace
}  // namespace zolvat
