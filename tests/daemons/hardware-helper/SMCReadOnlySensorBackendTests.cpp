/*
 * Runs the sensor backend against a simulated SMC and a hand-driven clock, and checks what one
 * sample reports, how it is dated and how many SMC calls it costs. A sample reads temperatures and
 * fans, pauses, then reads them again. The fixture's pause function records the length, advances
 * the clock and may alter the SMC, so no test waits in real time. Model, keys and hook must be set
 * before sample() is called.
 */
#include "daemons/hardware-helper/SMCReadOnlySensorBackend.hpp"

#include <gtest/gtest.h>

#include "core/sensors/SMCReadOnlyCatalog.hpp"
#include "platform/sim/SimulatedSMC.hpp"
#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"
#include "tests/support/SMCValueBytes.hpp"

namespace zolvat {
namespace {

using SMCProbeState = HardwareSensorProbeState;
using testing_daemons::floatBytes;

using testing::fpe2;
using testing::sp78;

// A simulated Mac of a chosen model whose SMC holds every allowlisted key of it; `betweenPasses`
// runs during the pause, to change the SMC between the two passes.
class SMCReadOnlySensorBackendTest : public ::testing::Test {
protected:
    // Every value is plausible: 45 for temperatures, and 1500 for each fan between limits of 1200
    // and 6000. A sample that then fails to qualify does so because of what the test changed. The
    // model given here only picks the keys; a test for another model must also set the `model`
    // member.
    void fillKeys(const std::string& forModel, int fans) {
        for (const auto& descriptor : SMCReadOnlyCatalog::temperatureCandidates(forModel)) {
            smc->setKey(descriptor.key, "sp78", sp78(45));
        }
        smc->setKey("FNum", "ui8 ", {static_cast<std::uint8_t>(fans)});
        for (int fan = 0; fan < fans; ++fan) {
            const auto index = std::to_string(fan);
            smc->setKey("F" + index + "Ac", "fpe2", fpe2(1500));
            smc->setKey("F" + index + "Mn", "fpe2", fpe2(1200));
            smc->setKey("F" + index + "Mx", "fpe2", fpe2(6000));
        }
    }

    SMCReadOnlySensorBackend backend() {
        // The closures capture the fixture, so `model` and `betweenPasses` take effect as they
        // stand when called. The opener comes from the SMC held now, so a test that replaces `smc`
        // needs a new backend.
        return SMCReadOnlySensorBackend({smc->opener(), [this] { return model; }, &clock, [this](double seconds) {
                                             pauses.push_back(seconds);
                                             clock.advance(seconds);
                                             // The hook is empty in tests that change nothing, and
                                             // calling an empty std::function would throw.
                                             if (betweenPasses) betweenPasses();
                                         }});
    }

    std::shared_ptr<platform::SimulatedSMC> smc = platform::SimulatedSMC::make();
    // No value stands for a model that could not be read.
    std::optional<std::string> model = "Mac16,1";
    ManualClock clock;
    std::vector<double> pauses;
    std::function<void()> betweenPasses;
};

TEST_F(SMCReadOnlySensorBackendTest, RunsThatEndBeforeThePauseAreDatedNow) {
    struct Row {
        const char* name;
        std::optional<std::string> model;
        bool smcAvailable;
        bool keys;
        SMCProbeState state;
        bool opens;
    };
    const Row rows[] = {
        {"model unreadable", std::nullopt, true, true, SMCProbeState::unavailable, false},
        {"model not allowlisted", "MacBookPro16,1", true, true, SMCProbeState::unsupportedHardware, false},
        {"SMC service missing", "Mac16,1", false, true, SMCProbeState::unavailable, false},
        {"nothing readable in the first pass", "Mac16,1", true, false, SMCProbeState::qualificationFailed, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new SMC for each row starts the call count at zero and leaves no keys from the row
        // before.
        smc = platform::SimulatedSMC::make();
        if (row.keys) fillKeys("Mac16,1", 2);
        smc->setAvailable(row.smcAvailable);
        model = row.model;
        pauses.clear();
        // The date passed in lies three seconds behind the clock, so the expected outcome shows
        // that these early ends carry the caller's date and not the clock's.
        const auto outcome = backend().sample(clock.now() - 3);
        EXPECT_EQ(outcome, (SMCReadOnlySensorBackend::Outcome{{}, row.state, clock.now() - 3, {}, {}}));
        // Only the last row gets as far as calling the SMC; the others must end without a single
        // call.
        EXPECT_EQ(smc->callCount() > 0, row.opens);
        EXPECT_TRUE(pauses.empty());
        EXPECT_EQ(smc->openConnections(), 0u);
    }
}

TEST_F(SMCReadOnlySensorBackendTest, QualifiesTemperaturesBeforeFansAfterOnePause) {
    fillKeys("Mac16,1", 2);
    const Date start = clock.now();
    const auto outcome = backend().sample(start);

    EXPECT_EQ(outcome.state, SMCProbeState::qualified);
    ASSERT_EQ(outcome.samples.size(), 22u);
    for (std::size_t i = 0; i < outcome.samples.size(); ++i) {
        // The twenty temperatures take indexes 0 to 19 and the two fans 20 and 21.
        EXPECT_EQ(outcome.samples[i].metric == TelemetryMetric::fanSpeed, i >= 20) << i;
    }
    EXPECT_EQ(outcome.observedAt, start + 0.5);  // the second reads' capture time
    ASSERT_TRUE(outcome.fanHardware);
    EXPECT_EQ(outcome.fanHardware->fans.size(), 2u);
    ASSERT_TRUE(outcome.temperatureHardware);
    EXPECT_EQ(pauses, std::vector<double>{0.5});
    EXPECT_EQ(smc->openConnections(), 0u);
}

TEST_F(SMCReadOnlySensorBackendTest, AFanOnlyModelCarriesOnlyTheFanEnvelope) {
    model = "MacBookAir10,1";
    fillKeys("MacBookAir10,1", 1);
    const auto outcome = backend().sample(clock.now());
    EXPECT_EQ(outcome.state, SMCProbeState::qualified);
    ASSERT_EQ(outcome.samples.size(), 1u);
    EXPECT_EQ(outcome.samples[0].metric, TelemetryMetric::fanSpeed);
    EXPECT_TRUE(outcome.fanHardware);
    EXPECT_FALSE(outcome.temperatureHardware);
}

TEST_F(SMCReadOnlySensorBackendTest, AKeyLostInTheSecondPassDropsOnlyItsFamily) {
    fillKeys("Mac16,1", 2);
    // One missing key out of twenty costs the whole temperature family: of 22 samples only the two
    // fans remain.
    betweenPasses = [this] { smc->removeKey("Tg0k"); };
    auto outcome = backend().sample(clock.now());
    EXPECT_EQ(outcome.state, SMCProbeState::qualified);
    EXPECT_EQ(outcome.samples.size(), 2u);
    EXPECT_FALSE(outcome.temperatureHardware);
    EXPECT_TRUE(outcome.fanHardware);

    // With the fans gone as well nothing qualifies, and the run is dated at its end.
    betweenPasses = [this] {
        smc->removeKey("Tg0k");
        smc->removeKey("FNum");
    };
    // The first run's hook removed "Tg0k", so it is put back for the first pass to see both
    // families complete.
    fillKeys("Mac16,1", 2);
    const Date start = clock.now();
    outcome = backend().sample(start);
    // Here the pause has happened, so the date is the start plus its 0.5 seconds.
    EXPECT_EQ(outcome, (SMCReadOnlySensorBackend::Outcome{{}, SMCProbeState::qualificationFailed, start + 0.5, {}, {}}));
}

TEST_F(SMCReadOnlySensorBackendTest, AFanCountOutsideTheCatalogReadsNoFanKeysButIsReadTwice) {
    const std::pair<const char*, std::vector<std::uint8_t>> counts[] = {
        {"ui8 ", {0}}, {"ui8 ", {9}}, {"flt ", floatBytes(2.5F)}};
    for (const auto& [type, bytes] : counts) {
        smc = platform::SimulatedSMC::make();
        fillKeys("Mac16,1", 2);
        // This replaces the count of 2 while the keys of both fans stay in place, so the count
        // alone keeps them from being read.
        smc->setKey("FNum", type, bytes);
        const auto outcome = backend().sample(clock.now());
        EXPECT_EQ(outcome.state, SMCProbeState::qualified);
        EXPECT_EQ(outcome.samples.size(), 20u);
        EXPECT_FALSE(outcome.fanHardware);
        // Two calls per read: twenty temperatures and "FNum", twice each.
        EXPECT_EQ(smc->callCount(), 2u * 2u * 21u);
    }
}

TEST_F(SMCReadOnlySensorBackendTest, AFanWithoutAFirstPassIsNotReadAgain) {
    model = "MacBookAir10,1";
    fillKeys("MacBookAir10,1", 2);
    smc->removeKey("F1Mn");
    // The key is back before the second pass, so a retry of fan 1 would succeed and show up as
    // more than the 19 calls expected below. A complete fan costs six calls, two for each of its
    // three keys.
    betweenPasses = [this] { smc->setKey("F1Mn", "fpe2", fpe2(1200)); };
    const auto outcome = backend().sample(clock.now());
    // First pass: FNum, fan 0, F1Ac and the refused F1Mn; second: FNum and fan 0 only.
    EXPECT_EQ(smc->callCount(), 2u + 6u + 2u + 1u + 2u + 6u);
    EXPECT_EQ(outcome.state, SMCProbeState::qualificationFailed);  // the fan set is incomplete
}

TEST(SMCReadOnlySensorBackendLatestCaptureTime, TakesTheFirstOfTheLatest) {
    EXPECT_EQ(SMCReadOnlySensorBackend::latestCaptureTime({}), std::nullopt);
    // The latest time stands in the middle and twice, so neither taking the last entry nor
    // requiring a unique maximum would pass.
    EXPECT_EQ(SMCReadOnlySensorBackend::latestCaptureTime({Date(3), Date(9), Date(9), Date(1)}), Date(9));
}

}  // namespace
}  // namespace zolvat
