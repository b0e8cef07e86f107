/*
 * Checks that an ObservationScope records what is read while its track callback runs, and calls
 * its change handler once when one of those sources changes. After that it stays silent until
 * track runs again. Sources are Observable values as well as keys of UserDefaults, and each test
 * counts the handler calls in a local variable.
 */
#include "base/ObservationTracking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/Observable.hpp"
#include "base/UserDefaults.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

TEST(ObservationTrackingTest, AScopeHearsOnceOfAChangeToWhatItsLastRunRead) {
    Observable<int> shown(1), unread(1), readEarlier(1);
    int changes = 0;
    ObservationScope scope([&] { ++changes; });
    scope.track([&] { return readEarlier.value(); });
    // Reads shown twice, through value() and through the conversion, so the sum is 1 + 1 = 2 while
    // the source is recorded once.
    const int drawn = scope.track([&] { return shown.value() + static_cast<const int&>(shown); });
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(scope.sourceCount(), 1u);

    unread.set(2);
    readEarlier.set(2);  // read by a run the last one replaced
    shown.set(1);        // no change
    EXPECT_EQ(changes, 0);
    // The step to 3 uses up the single notification; the steps to 4 and 5 pass unheard.
    shown.set(3);
    shown.set(4);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(scope.isInvalidated());
    shown.modify([](int& value) { ++value; });
    EXPECT_EQ(changes, 1);

    // Tracking again rearms the scope, so the step from 5 to 6 is reported.
    scope.track([&] { return shown.value(); });
    EXPECT_FALSE(scope.isInvalidated());
    shown.modify([](int& value) { ++value; });
    EXPECT_EQ(changes, 2);
}

TEST(ObservationTrackingTest, NestedScopesRecordApartAndEitherSideMayGoFirst) {
    // Held by pointer, like the inner scope, so that either end can be destroyed while the other
    // is alive.
    auto outerValue = std::make_unique<Observable<int>>(1);
    Observable<int> innerValue(1);
    int outerChanges = 0, innerChanges = 0;
    ObservationScope outer([&] { ++outerChanges; });
    {
        auto inner = std::make_unique<ObservationScope>([&] { ++innerChanges; });
        outer.track([&] {
            // The inner run keeps its reads to itself, and the outer recording must resume
            // afterwards, since outerValue is read only once this call has returned.
            inner->track([&] { return innerValue.value(); });
            return outerValue->value();
        });
        innerValue.set(2);
        EXPECT_EQ(innerChanges, 1);
        EXPECT_EQ(outerChanges, 0);
        // The scope goes first: a later change reaches nobody.
        inner.reset();
        innerValue.set(3);
    }
    // The source goes first: the scope forgets it.
    outerValue.reset();
    EXPECT_EQ(outer.sourceCount(), 0u);
    EXPECT_EQ(outerChanges, 0);
}

TEST(ObservationTrackingTest, ASettingWrittenOnAnyThreadTellsTheScopesThatReadItsKey) {
    testing::TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    defaults.set("shown", JSONValue(true));
    // Atomic because the handler may run on the thread that writes the setting.
    std::atomic<int> changes = 0;
    ObservationScope scope([&] { ++changes; });
    // The absent key gives false, so || goes on to read the second one. Both are recorded, the
    // absent one too, which is why creating it later counts as a change.
    scope.track([&] { return defaults.boolForKey("missing") || defaults.boolForKey("shown"); });
    defaults.set("other", JSONValue(true));
    defaults.set("shown", JSONValue(true));  // unchanged
    EXPECT_EQ(changes, 0);
    std::thread([&] { defaults.set("missing", JSONValue(std::int64_t{1})); }).join();
    EXPECT_EQ(changes, 1);
    scope.track([&] { return defaults.boolForKey("shown"); });
    defaults.removeObject("shown");
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace zolvat
