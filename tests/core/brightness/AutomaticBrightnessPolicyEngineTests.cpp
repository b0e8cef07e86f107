/*
 * Feeds the policy engine one set of inputs at a time and compares the plan it returns: mutations,
 * relinquished displays and an optional blocker. Pass gathers the inputs with defaults under which
 * dimming is allowed, so a test spells out just what departs from them. The cases go from input
 * checks and blockers, through dimming, holding, relinquishing and restoring, to ordering, the
 * ceiling's clamp and the JSON form. Nothing is written to a display or a journal here; the plan
 * is the whole outcome.
 */
#include "core/brightness/AutomaticBrightnessPolicyEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

using Blocker = AutomaticBrightnessBlocker;
using PolicyMutationKind = AutomaticBrightnessMutationKind;

const Date kBrightnessPolicyNow(800'000'000.0);
const AutomaticBrightnessPolicy kPolicy(0.35);

// Without a brightnessStep the engine compares values by a fixed tolerance; with one, it also
// reckons with the nearest level the backlight can show.
AutomaticBrightnessDisplaySnapshot display(std::uint64_t id, double value, bool qualified = true,
                                           std::optional<double> brightnessStep = std::nullopt) {
    return {id, value, qualified, brightnessStep};
}
AutomaticBrightnessOwnership policyOwnership(std::uint64_t id, double original = 0.8, double dimmed = 0.35, Date at = kBrightnessPolicyNow - 60) {
    return {id, original, dimmed, at};
}

// One call's worth of engine input. The setters return the object so they can be chained on a
// temporary, and plan returns by value, so the result outlives it. Because plan changes nothing, a
// named Pass can be altered and asked again.
struct Pass {
    Pass(std::vector<AutomaticBrightnessDisplaySnapshot> displays, std::vector<AutomaticBrightnessOwnership> ownership = {},
         PresenceState presence = PresenceState::away, bool enabled = true)
        : enabled(enabled), presence(presence), displays(std::move(displays)), ownership(std::move(ownership)) {}
    Pass& journalNotReady() {
        journalReady = false;
        return *this;
    }
    Pass& lock() {
        locked = true;
        return *this;
    }

    bool enabled = true;
    PresenceState presence = PresenceState::away;
    std::vector<AutomaticBrightnessDisplaySnapshot> displays;
    std::vector<AutomaticBrightnessOwnership> ownership;
    bool journalReady = true;
    bool locked = false;

    AutomaticBrightnessPlan plan() const {
        return AutomaticBrightnessPolicyEngine::plan(enabled, presence, displays, ownership, journalReady, locked, kBrightnessPolicyNow, kPolicy);
    }
};

// A blocked plan has no mutations but may still name relinquished displays, as it does when the
// journal is unavailable.
AutomaticBrightnessPlan blockedBy(Blocker blocker, std::set<std::uint64_t> relinquished = {}) {
    return {{}, std::move(relinquished), blocker};
}

TEST(AutomaticBrightnessPolicyEngineTests, MalformedInputAndTheLockBlockEverything) {
    // The value is NaN as well, so this also fixes the precedence: the lock is reported ahead of
    // the invalid snapshot.
    EXPECT_EQ((Pass({display(1, std::nan(""))}).lock().plan()), blockedBy(Blocker::previousUnsafeFailure));
    for (double bad : {1.0001, std::nan(""), -0.1}) {
        EXPECT_EQ((Pass({display(1, bad)}).plan()), blockedBy(Blocker::invalidDisplaySnapshot)) << bad;
    }
    EXPECT_EQ((Pass({display(1, 0.5), display(1, 0.6)}).plan()), blockedBy(Blocker::invalidDisplaySnapshot));
    // Negative zero compares equal to zero, so it passes the range check that rejects -0.1. Being
    // under the ceiling, it needs no dim.
    EXPECT_EQ((Pass({display(1, -0.0)}).plan()), AutomaticBrightnessPlan{});
    // The display itself is fine in both rounds. The first record has an original of 0.3 below its
    // dimmed 0.4, the second was acquired a second after now; a bad record is reported as an
    // invalid snapshot too.
    for (const auto& record : {policyOwnership(1, 0.3, 0.4), policyOwnership(1, 0.8, 0.35, kBrightnessPolicyNow + 1)}) {
        EXPECT_EQ((Pass({display(1, 0.35)}, {record}).plan()), blockedBy(Blocker::invalidDisplaySnapshot));
    }
    EXPECT_EQ((Pass({display(1, 0.35)}, {policyOwnership(1), policyOwnership(1)}).plan()),
              blockedBy(Blocker::invalidDisplaySnapshot));
}

TEST(AutomaticBrightnessPolicyEngineTests, OwnedDisplaysMustBePresentAndQualifiedUnlessThePresenceIsInert) {
    // With the displays asleep, a missing owned display neither blocks nor gives up its record.
    EXPECT_EQ((Pass({}, {policyOwnership(7)}, PresenceState::displayAsleep).plan()), AutomaticBrightnessPlan{});
    // Display 7 is missing and display 8 unqualified in both calls. Only the order of the records
    // changes, and the first one decides which blocker is reported.
    EXPECT_EQ((Pass({display(8, 0.35, false)}, {policyOwnership(7), policyOwnership(8)}).plan()),
              blockedBy(Blocker::ownedDisplayUnavailable));
    EXPECT_EQ((Pass({display(8, 0.35, false)}, {policyOwnership(8), policyOwnership(7)}).plan()),
              blockedBy(Blocker::ownedDisplayNoLongerQualified));
}

TEST(AutomaticBrightnessPolicyEngineTests, AwayDimsOnlyQualifiedDisplaysClearlyAboveTheCeiling) {
    // The margin above the 0.35 ceiling is 0.02. Display 1 at 0.37 sits on it and is left alone,
    // 0.3701 is just past it and is dimmed, and display 3 is bright but unqualified.
    AutomaticBrightnessPlan plan = Pass({display(1, 0.37), display(2, 0.3701), display(3, 0.9, false)}).plan();
    EXPECT_EQ(plan.mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::dim, 2, 0.35, 0.3701}}));

    // A dimmed display the user brightened is given up, not dimmed again in the same pass.
    plan = Pass({display(4, 0.60), display(5, 0.8)}, {policyOwnership(4)}).plan();
    EXPECT_EQ(plan.mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::dim, 5, 0.35, 0.8}}));
    EXPECT_EQ(plan.relinquishedDisplayIDs, std::set<std::uint64_t>{4});
    EXPECT_FALSE(plan.blocker);

    // Held while idle; exactly 0.02 from the dimmed value still counts as held.
    plan = Pass({display(4, 0.37), display(5, 0.8)}, {policyOwnership(4)}, PresenceState::idle).plan();
    EXPECT_EQ(plan, AutomaticBrightnessPlan{});
}

// A backlight of few levels dimmed to 0.35 shows its nearest level: that is its dimmed value, held
// and not dimmed again; a level further away was set by someone else.
TEST(AutomaticBrightnessPolicyEngineTests, ABacklightOfFewLevelsIsDimmedAtItsNearestLevel) {
    // With seven steps, 0.35 / (1/7) is 2.45, so the nearest level is 2/7, about 0.286. That is
    // 0.064 from 0.35, well outside the 0.02 margin, and still counts as dimmed.
    const double seventh = 1.0 / 7;
    AutomaticBrightnessPlan plan =
        Pass({display(1, 2 * seventh, true, seventh), display(2, 0.4, true, 0.1), display(3, 3 * seventh, true, seventh)},
             {policyOwnership(1)})
            .plan();
    // Display 2 at 0.4 is within half a step of 0.35 and is left alone. Display 3 at 3/7, about
    // 0.429, is a level too high and is dimmed; the target stays 0.35 and is not rounded to a
    // level.
    EXPECT_EQ(plan.mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::dim, 3, 0.35, 3 * seventh}}));
    EXPECT_TRUE(plan.relinquishedDisplayIDs.empty());

    // One level up, at 3/7, the owned display no longer matches its dimmed value, so it is given
    // up even while idle.
    plan = Pass({display(1, 3 * seventh, true, seventh)}, {policyOwnership(1)}, PresenceState::idle).plan();
    EXPECT_EQ(plan.relinquishedDisplayIDs, std::set<std::uint64_t>{1});
    // At 2/7 the record still holds, so becoming active restores the recorded 0.8.
    plan = Pass({display(1, 2 * seventh, true, seventh)}, {policyOwnership(1)}, PresenceState::active).plan();
    EXPECT_EQ(plan.mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::restore, 1, 0.8, 0.8}}));
}

TEST(AutomaticBrightnessPolicyEngineTests, JournalReadinessBlocksOnlyDimming) {
    AutomaticBrightnessPlan plan = Pass({display(4, 0.60), display(5, 0.8)}, {policyOwnership(4)}).journalNotReady().plan();
    // Display 5 would need a dim and so a journal entry, which blocks the plan. Giving up display
    // 4 is still reported along with the blocker.
    EXPECT_EQ(plan, blockedBy(Blocker::recoveryJournalUnavailable, {4}));

    // A restore must not wait for the journal, or a dimmed display would stay dark after the user
    // returns.
    plan = Pass({display(4, 0.35)}, {policyOwnership(4, 0.7)}, PresenceState::active).journalNotReady().plan();
    EXPECT_EQ(plan.mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::restore, 4, 0.7, 0.7}}));
    EXPECT_FALSE(plan.blocker);
}

TEST(AutomaticBrightnessPolicyEngineTests, DisablingRestoresUnlessThePresenceIsInert) {
    // Presence is away, which would normally keep the dim, so the restore comes from enabled being
    // false.
    Pass pass({display(4, 0.35)}, {policyOwnership(4, 0.7)}, PresenceState::away, false);
    EXPECT_EQ(pass.plan().mutations, (std::vector<AutomaticBrightnessMutation>{{PolicyMutationKind::restore, 4, 0.7, 0.7}}));
    // Even when disabled, an inert presence yields an empty plan: nothing is restored and the
    // record isn't relinquished, so it remains for a later pass.
    for (PresenceState inert : {PresenceState::displayAsleep, PresenceState::sessionInactive}) {
        pass.presence = inert;
        EXPECT_EQ(pass.plan(), AutomaticBrightnessPlan{});
    }
}

TEST(AutomaticBrightnessPolicyEngineTests, MutationsComeOutInUnsignedDisplayOrder) {
    // This id has its top bit set. Read as a signed 64-bit number it would be negative and sort
    // first; it must come out last.
    const std::uint64_t high = (std::uint64_t{1} << 63) + 1;
    AutomaticBrightnessPlan plan = Pass({display(9, 0.9), display(high, 0.9), display(3, 0.9)}).plan();
    ASSERT_EQ(plan.mutations.size(), 3u);
    EXPECT_EQ(plan.mutations[0].displayID, 3u);
    EXPECT_EQ(plan.mutations[1].displayID, 9u);
    EXPECT_EQ(plan.mutations[2].displayID, high);
}

TEST(AutomaticBrightnessPolicyEngineTests, PolicyClampsTheCeilingAndThePlanEncodesByFieldName) {
    EXPECT_EQ(AutomaticBrightnessPolicy(0.05).dimCeiling, 0.1);
    EXPECT_EQ(AutomaticBrightnessPolicy(0.9).dimCeiling, 0.6);
    // Comparisons with NaN are false, so a plain min/max clamp could let it through. It has to
    // land on the lower bound of 0.1.
    EXPECT_EQ(AutomaticBrightnessPolicy(std::nan("")).dimCeiling, 0.1);
    EXPECT_EQ(AutomaticBrightnessPolicy(0.35).dimCeiling, 0.35);

    AutomaticBrightnessPlan plan{{{PolicyMutationKind::restore, 2, 0.5, 0.5}}, {7}, std::nullopt};
    const std::string text = encodeJSON(plan, {}, {.sortedKeys = true});
    // An empty blocker is left out rather than written as null, and decoding must accept the
    // missing key for the round trip to hold.
    EXPECT_EQ(text, R"({"mutations":[{"displayID":2,"kind":"restore","originalValue":0.5,"targetValue":0.5}],"relinquishedDisplayIDs":[7]})");
    EXPECT_EQ(decodeJSON<AutomaticBrightnessPlan>(text), plan);
}

}  // namespace
}  // namespace zolvat
