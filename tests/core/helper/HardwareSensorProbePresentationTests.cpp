#include "core/helper/HardwareSensorProbePresentation.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

using Status = HardwareSensorProbeEvidenceStatus;

const Date kNow(800'000'000);

TEST(HardwareSensorProbePresentationTests, StatusFollowsFreshnessUnlessUntrusted) {
    struct Case {
        double age;
        bool trusted;
        Status expected;
    };
    // With a 60 s interval the window is 130 s; aging starts at three quarters of it.
    const Case cases[] = {
        {30, true, Status::current}, {100, true, Status::aging}, {131, true, Status::expired},
        {-1, true, Status::expired}, {0, false, Status::untrusted},
    };
    for (const auto& c : cases) {
        HardwareSensorProbeEvidence probe{HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified,
                                          kNow - c.age, 21, std::nullopt};
        auto presentation = HardwareSensorProbePresentation::make(probe, c.trusted, Seconds(60), kNow);
        EXPECT_EQ(presentation.evidenceStatus, c.expected) << c.age;
        EXPECT_EQ(presentation.backend, probe.backend);
        EXPECT_EQ(presentation.state, probe.state);
        EXPECT_EQ(presentation.observedAt, probe.observedAt);
        EXPECT_EQ(presentation.sampleCount, 21);
    }
}

}  // namespace
}  // namespace zolvat
