/*
 * Checks how one probe record is turned into its displayed status from its age and from whether it
 * is trusted, while backend, state, time and sample count pass through unchanged.
 */
#include "core/helper/HardwareSensorProbePresentation.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

using PresentationStatus = HardwareSensorProbeEvidenceStatus;

const Date kPresentationNow(800'000'000);

TEST(HardwareSensorProbePresentationTests, StatusFollowsFreshnessUnlessUntrusted) {
    struct Case {
        double age;
        bool trusted;
        PresentationStatus expected;
    };
    // With a 60 s interval the window is 130 s; aging starts at three quarters of it.
    const Case cases[] = {
        {30, true, PresentationStatus::current}, {100, true, PresentationStatus::aging}, {131, true, PresentationStatus::expired},
        {-1, true, PresentationStatus::expired}, {0, false, PresentationStatus::untrusted},
    };
    // Three quarters of 130 is 97.5, so an age of 100 is aging and 131 is expired. An age of -1
    // means an observation from the future, which also counts as expired. Missing trust wins even
    // at age 0.
    for (const auto& c : cases) {
        HardwareSensorProbeEvidence probe{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified,
                                          kPresentationNow - c.age, 21, std::nullopt};
        auto presentation = HardwareSensorProbePresentation::make(probe, c.trusted, Seconds(60), kPresentationNow);
        EXPECT_EQ(presentation.evidenceStatus, c.expected) << c.age;
        EXPECT_EQ(presentation.backend, probe.backend);
        EXPECT_EQ(presentation.state, probe.state);
        EXPECT_EQ(presentation.observedAt, probe.observedAt);
        EXPECT_EQ(presentation.sampleCount, 21);
    }
}

}  // namespace
}  // namespace zolvat
