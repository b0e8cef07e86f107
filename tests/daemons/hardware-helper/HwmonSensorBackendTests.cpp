#include "daemons/hardware-helper/HwmonSensorBackend.hpp"

#include <gtest/gtest.h>

#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "daemons/hardware-helper/HardwareHelperService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using HwmonProbeState = HardwareSensorProbeState;

// An hwmon folder as the kernel lays it out: one folder per chip with its name and inputs.
class HwmonSensorBackendTest : public ::testing::Test {
protected:
    void chip(const std::string& folder, const std::string& name, const std::map<std::string, std::string>& files) {
        fs::create_directories(hwmon / folder);
        testing::writeTextFile(hwmon / folder / "name", name + "\n");
        for (const auto& [file, text] : files) testing::writeTextFile(hwmon / folder / file, text + "\n");
    }

    HwmonSensorBackend backend() { return HwmonSensorBackend({hwmon.path(), &clock}); }

    testing::TemporaryDirectory hwmon{"zolvat-hwmon"};
    ManualClock clock;
};

TEST_F(HwmonSensorBackendTest, TheProcessorsAndGraphicsChipsAndEveryFanMapIntoTheFamilies) {
    chip("hwmon0", "coretemp",
         {{"temp1_input", "45000"}, {"temp1_label", "Package id 0"}, {"temp2_input", "43500"}, {"temp2_label", "Core 0"}});
    chip("hwmon1", "amdgpu", {{"temp1_input", "52000"}, {"temp1_label", "edge"}, {"fan1_input", "1800"}});
    chip("hwmon2", "acpitz", {{"temp1_input", "40000"}});  // a firmware zone, no family of ours
    chip("hwmon3", "thinkpad", {{"fan1_input", "2900"}, {"fan2_input", "not a number"}});
    chip("hwmon4", "k10temp", {{"temp1_input", "-273000"}});  // a failed sensor's placeholder

    const auto outcome = backend().sample();
    EXPECT_EQ(outcome.state, HwmonProbeState::qualified);
    EXPECT_EQ(outcome.observedAt, clock.now());
    EXPECT_FALSE(outcome.fanHardware);
    EXPECT_FALSE(outcome.temperatureHardware);
    struct Expected {
        TelemetryMetric metric;
        double value;
        const char* channel;
        const char* name;
    };
    const std::vector<Expected> expected = {
        {TelemetryMetric::cpuTemperature, 45, "hwmon.hwmon0.temp1", "coretemp Package id 0"},
        {TelemetryMetric::cpuTemperature, 43.5, "hwmon.hwmon0.temp2", "coretemp Core 0"},
        {TelemetryMetric::gpuTemperature, 52, "hwmon.hwmon1.temp1", "amdgpu edge"},
        {TelemetryMetric::fanSpeed, 1800, "hwmon.hwmon1.fan1", "amdgpu hwmon1/fan1"},
        {TelemetryMetric::fanSpeed, 2900, "hwmon.hwmon3.fan1", "thinkpad hwmon3/fan1"},
    };
    ASSERT_EQ(outcome.samples.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& sample = outcome.samples[index];
        EXPECT_EQ(sample.metric, expected[index].metric) << index;
        EXPECT_EQ(sample.value, expected[index].value) << index;
        EXPECT_EQ(sample.channelIdentifier, expected[index].channel) << index;
        EXPECT_EQ(sample.channelName, expected[index].name) << index;
        EXPECT_EQ(sample.provenance, TelemetryProvenance::privilegedSensor) << index;
    }
}

TEST_F(HwmonSensorBackendTest, WithoutReadingsOfAFamilyThereIsNothingToReport) {
    EXPECT_EQ(backend().sample().state, HwmonProbeState::unavailable);
    chip("hwmon0", "nvme", {{"temp1_input", "38000"}});
    EXPECT_EQ(backend().sample().state, HwmonProbeState::unsupportedHardware);
}

// hwmon's samples stand in the SMC's place without the SMC's envelopes, and the application's
// check of the reply holds them to that: no envelope may come with them.
TEST_F(HwmonSensorBackendTest, TheHelpersReplyNamesHwmonAndCarriesNoSMCEnvelope) {
    chip("hwmon0", "coretemp", {{"temp1_input", "61000"}});
    chip("hwmon1", "thinkpad", {{"fan1_input", "2400"}});
    HardwareHelperService service(
        RaplPowerSensorBackend({hwmon / "no-powercap", &clock, [this](double seconds) { clock.advance(seconds); }}),
        backend(),
        FanGuardianRelay({[]() -> XPCPeerRequirement { throw std::runtime_error("no guardian"); }, nullptr, &clock}),
        clock);
    const HardwareHelperRequestEnvelope request{UUID::random(), 9, clock.now(), HardwareHelperRequest::readSensors};
    const auto reply = service.handle(request);
    const auto* sensors = reply.response.as<HardwareHelperResponse::SensorSnapshot>();
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(sensors->snapshot.probes[1].source, "hwmon");
    EXPECT_EQ(sensors->snapshot.probes[1].sampleCount, 2);
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(reply, request, clock.now()));

    auto enveloped = reply;
    std::get<HardwareHelperResponse::SensorSnapshot>(enveloped.response.value).snapshot.fanHardware =
        FanHardwareEnvelope{"MacBookPro16,1", {{0, 1200, 5800, 2400}}};
    EXPECT_THROW(HardwareHelperProtocolValidator::validate(enveloped, request, clock.now()),
                 HardwareHelperValidationError);
    auto unnamed = reply;
    std::get<HardwareHelperResponse::SensorSnapshot>(unnamed.response.value).snapshot.probes[1].source.reset();
    EXPECT_THROW(HardwareHelperProtocolValidator::validate(unnamed, request, clock.now()),
                 HardwareHelperValidationError);
}

}  // namespace
}  // namespace zolvat
