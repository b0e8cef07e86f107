#include "core/qualification/HardwareEvidenceFreshness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/qualification/HardwareCapabilityEvidenceState.hpp"

namespace zolvat {
namespace {

using F = HardwareEvidenceFreshness;
namespace Policy = HardwareEvidenceFreshnessPolicy;

const Date kNow = Date::fromTimeIntervalSince1970(1'772'352'000);

TEST(HardwareEvidenceFreshnessTests, WindowIsClampedAndNaNSafe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double interval;
        double window;
    };
    for (const Case& c : {Case{60, 130}, Case{5, 30}, Case{0, 30}, Case{-10, 30}, Case{nan, 30}, Case{300, 600},
                          Case{1000, 600}, Case{std::numeric_limits<double>::infinity(), 600}}) {
        EXPECT_EQ(Policy::window(Seconds(c.interval)).count(), c.window) << c.interval;
    }
}

TEST(HardwareEvidenceFreshnessTests, AgesAtTheDocumentedBoundaries) {
    struct Case {
        double age;
        double interval;
        F expected;
    };
    for (const Case& c : {Case{0, 60, F::fresh}, Case{97.4, 60, F::fresh}, Case{97.5, 60, F::aging},
                          Case{130, 60, F::aging}, Case{130.001, 60, F::expired}, Case{-0.001, 60, F::expired},
                          Case{22.5, 5, F::aging}, Case{30.5, 5, F::expired}, Case{599, 1000, F::aging},
                          Case{601, 1000, F::expired}}) {
        EXPECT_EQ(Policy::freshness(kNow - c.age, kNow, Seconds(c.interval)), c.expected) << c.age << " " << c.interval;
    }
    EXPECT_EQ(Policy::freshness(std::nullopt, kNow, Minutes(1)), F::neverObserved);
    EXPECT_EQ(Policy::freshness(Date(std::nan("")), kNow, Minutes(1)), F::expired);
    EXPECT_EQ(Policy::evaluate(kNow - 100, Minutes(1), kNow), F::aging);
}

TEST(HardwareEvidenceFreshnessTests, RawTextsRoundTrip) {
    for (F value : {F::neverObserved, F::fresh, F::aging, F::expired}) {
        std::string json = encodeJSON(value);
        EXPECT_EQ(json, "\"" + std::string(toString(value)) + "\"");
        EXPECT_EQ(decodeJSON<F>(json), value);
    }
    EXPECT_EQ(fromString<F>("Fresh"), std::nullopt);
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
