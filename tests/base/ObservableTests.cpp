/*
 * Drives Observable through its two kinds of observers: those told before a write, who see the
 * current value, and those told after it, who get the old and the new one. Each test registers
 * lambdas that fill a local log or counter, writes through set, assignment or modify, and compares
 * what was recorded. The checks follow the write directly on the same thread, so the observers
 * must have run before the write returns.
 */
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

    // Equal to the initial 50, so both observers stay silent. The 40 assigned next is the one real
    // change and the second 40 is silent again, leaving a single "will" and a single "did".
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
    // Both writes carry level 0, the level already held, yet each counts because nothing can
    // compare two readings.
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
    // The old value has to be kept from before the mutator runs. A reference to the live vector
    // would give {1, 1} here instead of {0, 1}.
    ids.modify([](std::vector<int>& v) { v.push_back(7); });
    ids.modify([](std::vector<int>&) {});  // untouched, still a write
    EXPECT_EQ(sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));
}

// Counts the copies made of it.
struct CopyCounted {
    int* copies;
    int value = 0;
    CopyCounted(int* copies, int value) : copies(copies), value(value) {}
    // Only copy construction is counted. Every copy shares the same counter through the pointer,
    // which must outlive them all.
    CopyCounted(const CopyCounted& other) : copies(other.copies), value(other.value) { ++*copies; }
    CopyCounted(CopyCounted&&) = default;
    CopyCounted& operator=(const CopyCounted&) = default;
    CopyCounted& operator=(CopyCounted&&) = default;
};

TEST(ObservableTest, InPlaceMutationCopiesTheOldValueOnlyForAnObserverHandedIt) {
    int copies = 0;
    Observable<CopyCounted> counted(CopyCounted(&copies, 0));
    std::vector<int> seen;
    counted.observeWillChange([&](const CopyCounted& current) { seen.push_back(current.value); });
    counted.modify([](CopyCounted& c) { c.value = 1; });
    // The will-change observer reads the value in place before the mutator runs, hence the 0 in
    // seen and no copy made.
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(seen, (std::vector<int>{0}));

    std::vector<std::pair<int, int>> changes;
    counted.observe([&](const CopyCounted& oldValue, const CopyCounted& newValue) {
        changes.push_back({oldValue.value, newValue.value});
    });
    counted.modify([](CopyCounted& c) { c.value = 2; });
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST(ObservableTest, RemovedObserversAreNotCalledAlsoWhenRemovedDuringANotification) {
    Observable<int> value;
    std::vector<std::string> log;
    // Declared ahead of the first observer so that its lambda can capture it by reference. It gets
    // its real token below, before the first write makes the lambda use it.
    ObserverToken second;
    const ObserverToken first = value.observe([&](int, int) {
        log.push_back("first");
        value.removeObserver(second);
    });
    second = value.observe([&](int, int) { log.push_back("second"); });

    value.set(1);
    // Relies on observers being called in order of registration: the first one removes the second
    // while the round is still going on.
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));

    value.removeObserver(first);
    // Removing the same token twice must do no harm.
    value.removeObserver(first);
    value.set(2);
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace zolvat
