/*
 * Plays a powercap folder whose energy counters move while the backend waits, and checks the power
 * worked out from them. The backend's wait callback is the link: it advances the manual clock and
 * rewrites the counters, so the second reading sees a later time and a higher energy without any
 * real delay. The last test sends such samples through the helper service and checks that the
 * validator ties each source name to its own probe.
 */
#include "daemons/hardware-helper/RaplPowerSensorBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "daemons/hardware-helper/HardwareHelperService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using RaplProbeState = HardwareSensorProbeState;

// A powercap folder as the kernel lays it out, whose counters move on by `used` (microjoules)
// while the backend waits out its window.
class RaplFolder {
public:
    struct Zone {
        std::string zone;
        std::string name;
        std::uint64_t energy;
        // Must not be zero, because the advanced counter is taken modulo this value.
        std::uint64_t range;
        // Has to stay below the range, since a full turn of the counter would not show in its two
        // readings.
        std::uint64_t used;
    };

    // Writes the starting values at once, so the files are there before a backend is built or its
    // availability asked.
    explicit RaplFolder(std::vector<Zone> zones) : zones_(std::move(zones)) { write(false); }

    // Moves every counter on, wrapping at its range.
    void write(bool advanced) {
        for (const auto& zone : zones_) {
            fs::create_directories(folder_ / zone.zone);
            testing::writeTextFile(folder_ / zone.zone / "name", zone.name + "\n");
            testing::writeTextFile(folder_ / zone.zone / "max_energy_range_uj", std::to_string(zone.range) + "\n");
            // Counts from the fixed start, so writing the advanced state twice gives the same
            // value. With a start of 262,143,000,000, a use of 9,000,000 and a range of
            // 262,143,328,850, the file ends up at 8,671,150, below where it began.
            const std::uint64_t energy = advanced ? (zone.energy + zone.used) % zone.range : zone.energy;
            testing::writeTextFile(folder_ / zone.zone / "energy_uj", std::to_string(energy) + "\n");
        }
    }

    const fs::path& path() const { return folder_.path(); }

private:
    testing::TemporaryDirectory folder_{"zolvat-powercap"};
    std::vector<Zone> zones_;
};

class RaplPowerSensorBackendTest : public ::testing::Test {
protected:
    // The folder is captured by reference and must outlive the backend. Advancing the clock and
    // the counters in one callback is what makes the use fall inside the measured window.
    RaplPowerSensorBackend backend(RaplFolder& folder) {
        return RaplPowerSensorBackend({folder.path(), &clock, [this, &folder](double seconds) {
                                           clock.advance(seconds);
                                           folder.write(true);
                                       }});
    }

    // Returns the first sample of the metric, or nothing if the outcome has none.
    std::optional<double> watts(const RaplPowerSensorBackend::Outcome& outcome, TelemetryMetric metric) {
        for (const auto& sample : outcome.samples) {
            if (sample.metric == metric) return sample.value;
        }
        return std::nullopt;
    }

    ManualClock clock;
};

TEST_F(RaplPowerSensorBackendTest, PowerIsTheCountersUseOverTheWindowByFamily) {
    RaplFolder folder({
        {"intel-rapl:0", "package-0", 262'143'000'000, 262'143'328'850, 9'000'000},  // wraps in the window
        {"intel-rapl:0:0", "core", 5'000'000, 262'143'328'850, 6'500'000},
        {"intel-rapl:0:1", "uncore", 1'000, 262'143'328'850, 250'000},
        {"intel-rapl:0:2", "dram", 7'000, 65'712'999'613, 1'000'000},
        {"intel-rapl:1", "package-1", 0, 262'143'328'850, 3'000'000},
        {"intel-rapl-mmio:0", "package-0", 0, 262'143'328'850, 40'000'000},
    });
    const auto outcome = backend(folder).sample();
    EXPECT_EQ(outcome.state, RaplProbeState::qualified);
    // The clock has already been advanced by now, so the samples are dated at the end of the
    // window.
    EXPECT_EQ(outcome.observedAt, clock.now());
    ASSERT_EQ(outcome.samples.size(), 3u);  // DRAM has no metric; the MMIO zone is no RAPL counter
    // The two packages used 9 and 3 joules, and 12 watts follow from a window of one second. The
    // first counter wrapped, so its range has to be added back to get 9. Counting the MMIO zone's
    // 40 joules as well would give 52.
    EXPECT_NEAR(*watts(outcome, TelemetryMetric::socPower), 12.0, 1e-9);
    EXPECT_NEAR(*watts(outcome, TelemetryMetric::cpuPower), 6.5, 1e-9);
    // The "uncore" zone is the one reported as graphics power: 250,000 microjoules in a second are
    // 0.25 watts.
    EXPECT_NEAR(*watts(outcome, TelemetryMetric::gpuPower), 0.25, 1e-9);
    for (const auto& sample : outcome.samples) {
        EXPECT_EQ(sample.provenance, TelemetryProvenance::systemCounter);
        EXPECT_EQ(sample.capturedAt, clock.now());
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix.
        EXPECT_EQ(sample.channelIdentifier->rfind("rapl.", 0), 0u);
    }
}

TEST_F(RaplPowerSensorBackendTest, WithoutCountersThePowerSourceIsUnavailable) {
    // The folder exists but holds no zone, which counts as no power source at all.
    RaplFolder empty({});
    EXPECT_EQ(backend(empty).sample().state, RaplProbeState::unavailable);
    EXPECT_FALSE(RaplPowerSensorBackend::isAvailable(empty.path()));
    // Here a counter exists, but none that maps to a metric, so the state is a failed
    // qualification and not an absent source.
    RaplFolder memoryOnly({{"intel-rapl:0:2", "dram", 0, 1'000'000, 10}});
    EXPECT_EQ(backend(memoryOnly).sample().state, RaplProbeState::qualificationFailed);
}

// The helper's reply says what stood in for powermetrics and the SMC, and the application's check
// of the reply accepts it only for the backend each source can stand in for.
TEST_F(RaplPowerSensorBackendTest, TheHelpersReplyNamesEachSourceAndTheCheckHoldsItToItsBackend) {
    RaplFolder folder({{"intel-rapl:0", "package-0", 0, 262'143'328'850, 4'000'000}});
    // The SMC factory returns no connection, so only the power source can deliver samples. The
    // second probe is still expected to carry its source's name.
    HardwareHelperService service(
        backend(folder),
        SMCSensorSource(SMCReadOnlySensorBackend({[] { return std::unique_ptr<platform::SMCConnection>(); },
                                                  [] { return std::optional<std::string>("MacBookPro16,1"); }, &clock,
                                                  [this](double seconds) { clock.advance(seconds); }}),
                        std::string(HardwareSensorSource::applesmc)),
        FanGuardianRelay({[]() -> XPCPeerRequirement { throw std::runtime_error("no guardian"); }, nullptr, &clock}),
        clock);
    const HardwareHelperRequestEnvelope request{UUID::random(), 9, clock.now(), HardwareHelperRequest::readSensors};
    auto reply = service.handle(request);
    const auto* sensors = reply.response.as<HardwareHelperResponse::SensorSnapshot>();
    ASSERT_NE(sensors, nullptr);
    const auto& probes = sensors->snapshot.probes;
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].source, "intel-rapl");
    EXPECT_EQ(probes[0].state, RaplProbeState::qualified);
    EXPECT_EQ(probes[1].source, "applesmc");
    // Accepting the genuine reply is the baseline for the refusal below.
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(reply, request, clock.now()));

    auto swapped = reply;
    auto& swappedProbes = std::get<HardwareHelperResponse::SensorSnapshot>(swapped.response.value).snapshot.probes;
    // Only the two names change places, while states and samples stay as they were, so the refusal
    // rests on the names alone.
    std::swap(swappedProbes[0].source, swappedProbes[1].source);
    EXPECT_THROW(HardwareHelperProtocolValidator::validate(swapped, request, clock.now()), HardwareHelperValidationError);
}

}  // namespace
}  // namespace zolvat
