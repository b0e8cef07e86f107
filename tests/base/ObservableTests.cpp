#include "base/Observable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolvat {
namespace {

// A value without equality: every write is a change.
struct Reading {
    int level = 0;
};

TEST(ObservableTest, EquatableValueNotifiesOnlyRealChangesWithOldAndNewValue) {
    Observable<int> level(50);
    std::vector<std::string> log;
    level.observeWillChange([&](int current) { log.push_back("will " + std::to_string(current)); });
    level.observe([&](int oldValue, int newValue) {
        log.push_back("did " + std::to_string(oldValue) + "->" + std::to_string(newValue));
    });

    level.set(50);
    level = 40;
    level.set(40);

    EXPECT_EQ(log, (std::vector<std::string>{"will 50", "did 50->40"}));
    EXPECT_EQ(level.value(), 40);
}

TEST(ObservableTest, ValueWithoutEqualityAndInPlaceMutationAlwaysNotify) {
    Observable<Reading> reading;
    int changes = 0;
    reading.observe([&](const Reading&, const Reading&) { ++changes; });
    reading.set(Reading{});
    reading.set(Reading{});
    EXPECT_EQ(changes, 2);

    // A list of such values has no equality either, though the container declares one.
    Observable<std::vector<Reading>> readings;
    int listChanges = 0;
    readings.observe([&](const auto&, const auto&) { ++listChanges; });
    readings.set({});
    readings.set({});
    EXPECT_EQ(listChanges, 2);

    Observable<std::vector<int>> ids;
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    ids.observe([&](const auto& oldValue, const auto& newValue) { sizes.push_back({oldValue.size(), newValue.size()}); });
    ids.modify([](std::vector<int>& v) { v.push_back(7); });
    ids.modify([](std::vector<int>&) {});  // untouched, still a write
    EXPECT_EQ(sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));
}

TEST(ObservableTest, RemovedObserversAreNotCalledAlsoWhenRemovedDuringANotification) {
    Observable<int> value;
    std::vector<std::string> log;
    ObserverToken second;
    const ObserverToken first = value.observe([&](int, int) {
        log.push_back("first");
        value.removeObserver(second);
    });
    second = value.observe([&](int, int) { log.push_back("second"); });

    value.set(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));

    value.removeObserver(first);
    value.removeObserver(first);
    value.set(2);
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace zolvat
