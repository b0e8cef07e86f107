/*
 * Checks how old a hardware observation may be before it stops counting, and how a capability
 * assessment is turned into an evidence state. The polling interval sets a window, and the age of
 * the observation is judged against that window. Missing, future and NaN times each have a defined
 * result. The evidence state is separate from time: it comes from matching the five fields of an
 * assessment against fixed combinations.
 */
#include "core/qualification/HardwareEvidenceFreshness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qualification/HardwareCapabilityEvidenceState.hpp"

namespace zolvat {
namespace {

using EvidenceFreshness = HardwareEvidenceFreshness;
namespace FreshnessPolicy = HardwareEvidenceFreshnessPolicy;

// A fixed whole second, so that subtracting ages such as 97.5 s is exact and the boundary cases do
// not depend on rounding or on the clock.
const Date kFreshnessNow = Date::fromTimeIntervalSince1970(1'772'352'000);

TEST(HardwareEvidenceFreshnessTests, WindowIsClampedAndNaNSafe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double interval;
        double window;
    };
    // The window never leaves 30 to 600 s. Zero, negative and NaN intervals get the lower bound
    // and infinity the upper one; 60 s lies between them and gives 130 s.
    for (const Case& c : {Case{60, 130}, Case{5, 30}, Case{0, 30}, Case{-10, 30}, Case{nan, 30}, Case{300, 600},
                          Case{1000, 600}, Case{std::numeric_limits<double>::infinity(), 600}}) {
        EXPECT_EQ(FreshnessPolicy::window(Seconds(c.interval)).count(), c.window) << c.interval;
    }
}

TEST(HardwareEvidenceFreshnessTests, AgesAtTheDocumentedBoundaries) {
    struct Case {
        double age;
        double interval;
        EvidenceFreshness expected;
    };
    // Aging starts at three quarters of the window: 0.75 * 130 = 97.5 s for a 60 s interval, and
    // 0.75 * 30 = 22.5 s for 5 s. The end of the window itself still counts as aging, and a
    // negative age, an observation from the future, is expired at once.
    for (const Case& c : {Case{0, 60, EvidenceFreshness::fresh}, Case{97.4, 60, EvidenceFreshness::fresh}, Case{97.5, 60, EvidenceFreshness::aging},
                          Case{130, 60, EvidenceFreshness::aging}, Case{130.001, 60, EvidenceFreshness::expired}, Case{-0.001, 60, EvidenceFreshness::expired},
                          Case{22.5, 5, EvidenceFreshness::aging}, Case{30.5, 5, EvidenceFreshness::expired}, Case{599, 1000, EvidenceFreshness::aging},
                          Case{601, 1000, EvidenceFreshness::expired}}) {
        EXPECT_EQ(FreshnessPolicy::freshness(kFreshnessNow - c.age, kFreshnessNow, Seconds(c.interval)), c.expected) << c.age << " " << c.interval;
    }
    // No observation at all is kept apart from a bad one: a NaN date counts as expired, so it can
    // never pass as fresh.
    EXPECT_EQ(FreshnessPolicy::freshness(std::nullopt, kFreshnessNow, Minutes(1)), EvidenceFreshness::neverObserved);
    EXPECT_EQ(FreshnessPolicy::freshness(Date(std::nan("")), kFreshnessNow, Minutes(1)), EvidenceFreshness::expired);
    // The same rule with the arguments in another order: observation, interval, now. An age of 100
    // s lies between 97.5 and 130.
    EXPECT_EQ(FreshnessPolicy::evaluate(kFreshnessNow - 100, Minutes(1), kFreshnessNow), EvidenceFreshness::aging);
}

TEST(HardwareEvidenceFreshnessTests, RawTextsRoundTrip) {
    for (EvidenceFreshness value : {EvidenceFreshness::neverObserved, EvidenceFreshness::fresh, EvidenceFreshness::aging, EvidenceFreshness::expired}) {
        std::string json = encodeJSON(value);
        // The JSON form is the plain text name in quotes, so renaming a value would change stored
        // documents; reading it back is case-sensitive.
        EXPECT_EQ(json, "\"" + std::string(toString(value)) + "\"");
        EXPECT_EQ(decodeJSON<EvidenceFreshness>(json), value);
    }
    EXPECT_EQ(fromString<EvidenceFreshness>("Fresh"), std::nullopt);
}

TEST(HardwareEvidenceFreshnessTests, EvidenceStateMatchesWholeRowsOnly) {
    using A = HardwareCapabilityAvailability;
    using S = HardwareCapabilitySource;
    using R = HardwareReadbackRequirement;
    using B = HardwareRollbackRequirement;
    using V = HardwareValidationLevel;
    using E = HardwareCapabilityEvidenceState;
    struct Case {
        HardwareCapabilityAssessment assessment;
        E expected;
    };
    // Each row gives availability, source, readback, rollback and validation level in that order.
    // The source can decide the result: probeRequired leads to a public probe or to the privileged
    // helper depending on it. With the helper as source, helperRequired and probeRequired end in
    // the same state. A combination that fits no row falls back to incomplete, so a control
    // without verified rollback is not reported as verified.
    for (const Case& c : {
             Case{{A::unavailable, S::none, R::required, B::required, V::notValidated}, E::safetyControlBlocked},
             Case{{A::unsupportedOnCurrentHardware, S::publicAPI, R::required, B::required, V::apiDocumented},
                  E::noPublicChannelObserved},
             Case{{A::probeRequired, S::publicAPI, R::required, B::required, V::apiDocumented},
                  E::publicLiveProbeRequired},
             Case{{A::helperRequired, S::privilegedHelper, R::notApplicable, B::notApplicable, V::notValidated},
                  E::privilegedHelperRequired},
             Case{{A::probeRequired, S::privilegedHelper, R::notApplicable, B::notApplicable, V::notValidated},
                  E::privilegedHelperRequired},
             Case{{A::availableReadOnly, S::publicAPI, R::verified, B::required, V::hardwareTested},
                  E::publicReadVerifiedControlLocked},
             Case{{A::availableReadOnly, S::privilegedHelper, R::notApplicable, B::notApplicable, V::hardwareTested},
                  E::privilegedReadVerified},
             Case{{A::availableControlled, S::publicAPI, R::verified, B::verified, V::hardwareTested},
                  E::publicControlVerified},
             // One field off a row is no longer that row.
             Case{{A::availableControlled, S::publicAPI, R::verified, B::required, V::hardwareTested}, E::incomplete},
             Case{{A::unavailable, S::none, R::notApplicable, B::notApplicable, V::notValidated}, E::incomplete},
         }) {
        EXPECT_EQ(evidenceState(c.assessment), c.expected);
    }
}

}  // namespace
}  // namespace zolvat
