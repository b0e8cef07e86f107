/*
 * Lays out a fake hwmon class in a temporary folder, lets the backend sample it and compares the
 * samples, the probe state and the hardware records with the files written. A test first writes
 * its chip folders, then calls backend() for a fresh instance that reads the same folder and
 * clock. The last test carries the samples further, through the helper service and into the
 * protocol validator, to show that the records and the samples have to agree.
 */
#include "daemons/hardware-helper/HwmonSensorBackend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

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
    // Only adds or overwrites files and never clears the folder, so a test that reuses a folder
    // name for another chip has to remove the old folder first. Values get a trailing newline, as
    // sysfs attributes have, so the backend has to cope with it.
    void chip(const std::string& folder, const std::string& name, const std::map<std::string, std::string>& files) {
        fs::create_directories(hwmon / folder);
        testing::writeTextFile(hwmon / folder / "name", name + "\n");
        for (const auto& [file, text] : files) testing::writeTextFile(hwmon / folder / file, text + "\n");
    }

    // The instance keeps a pointer to the fixture's clock and must not outlive the fixture. The
    // fixed model string comes back in both hardware envelopes, where the first test looks for it.
    HwmonSensorBackend backend() {
        return HwmonSensorBackend({hwmon.path(), &clock, [] { return std::optional<std::string>("LENOVO,ThinkPad,T14,Gen,3"); }});
    }

    testing::TemporaryDirectory hwmon{"zolvat-hwmon"};
    ManualClock clock;
};

TEST_F(HwmonSensorBackendTest, TheProcessorsAndGraphicsChipsAndEveryFanMapIntoTheFamilies) {
    // Temperatures are in thousandths of a degree, so 45000 becomes 45 and 43500 becomes 43.5. The
    // label is appended to the chip's name to form the channel name.
    chip("hwmon0", "coretemp",
         {{"temp1_input", "45000"}, {"temp1_label", "Package id 0"}, {"temp2_input", "43500"}, {"temp2_label", "Core 0"}});
    // The fan has no label, so its channel name falls back to the input's own name, "amdgpu fan1".
    // Speeds are taken over unscaled.
    chip("hwmon1", "amdgpu",
         {{"temp1_input", "52000"}, {"temp1_label", "edge"}, {"fan1_input", "1800"}, {"fan1_min", "0"}, {"fan1_max", "3300"}});
    chip("hwmon2", "acpitz", {{"temp1_input", "40000"}});  // a firmware zone, no family of ours
    // The unreadable second fan is left out without spoiling the first one or the qualified state.
    chip("hwmon3", "thinkpad", {{"fan1_input", "2900"}, {"fan2_input", "not a number"}});
    chip("hwmon4", "k10temp", {{"temp1_input", "-273000"}});  // a failed sensor's placeholder

    const auto outcome = backend().sample();
    EXPECT_EQ(outcome.state, HwmonProbeState::qualified);
    EXPECT_EQ(outcome.observedAt, clock.now());
    struct Expected {
        TelemetryMetric metric;
        double value;
        const char* channel;
        const char* name;
    };
    // Samples are compared by position, so this table also fixes the order in which the backend
    // returns them.
    const std::vector<Expected> expected = {
        {TelemetryMetric::cpuTemperature, 45, "hwmon.coretemp.temp1", "coretemp Package id 0"},
        {TelemetryMetric::cpuTemperature, 43.5, "hwmon.coretemp.temp2", "coretemp Core 0"},
        {TelemetryMetric::gpuTemperature, 52, "hwmon.amdgpu.temp1", "amdgpu edge"},
        {TelemetryMetric::fanSpeed, 1800, "hwmon.amdgpu.fan1", "amdgpu fan1"},
        {TelemetryMetric::fanSpeed, 2900, "hwmon.thinkpad.fan1", "thinkpad fan1"},
    };
    // Has to be fatal, because the loop below indexes the samples by the expected count.
    ASSERT_EQ(outcome.samples.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& sample = outcome.samples[index];
        EXPECT_EQ(sample.metric, expected[index].metric) << index;
        EXPECT_EQ(sample.value, expected[index].value) << index;
        EXPECT_EQ(sample.channelIdentifier, expected[index].channel) << index;
        EXPECT_EQ(sample.channelName, expected[index].name) << index;
        EXPECT_EQ(sample.provenance, TelemetryProvenance::privilegedSensor) << index;
    }
    // The records describe exactly the channels read: a fan without stated limits gets the widest range.
    const FanHardwareEnvelope fans{"LENOVO,ThinkPad,T14,Gen,3", {{0, 0, 3300, 1800}, {1, 0, 20000, 2900}}};
    // Each record holds index, lowest, highest and current speed. The graphics fan takes 0 and
    // 3300 from its limit files and 1800 from its input. The thinkpad's unreadable fan2 gets no
    // record, just as it gets no sample.
    EXPECT_EQ(outcome.fanHardware, fans);
    // The processor count stays at 2, since the k10temp placeholder was dropped and must not be
    // counted as a channel either.
    const TemperatureHardwareEnvelope temperatures{
        "LENOVO,ThinkPad,T14,Gen,3",
        {{TemperatureSensorFamily::cpu, 2, {"hwmon.coretemp.temp1", "hwmon.coretemp.temp2"}},
         {TemperatureSensorFamily::gpu, 1, {"hwmon.amdgpu.temp1"}}}};
    EXPECT_EQ(outcome.temperatureHardware, temperatures);
}

// The "hwmonN" folders are numbered afresh on every boot; chips of one name are told apart by
// where their devices sit instead.
TEST_F(HwmonSensorBackendTest, ChipsOfOneNameKeepTheirKeysAcrossBoots) {
    // These folders are the targets of the chips' "device" links. They lie beside the hwmonN
    // folders, but add no channels of their own.
    fs::create_directories(hwmon / "devices/coretemp.0");
    fs::create_directories(hwmon / "devices/coretemp.1");
    // The temperature follows the device and not the folder number: coretemp.0 reads 40 and
    // coretemp.1 reads 60 in either order, so a value shows which device a key was given to. The
    // old folders have to go first, as creating a link over an existing one would fail.
    auto boot = [&](const std::string& first, const std::string& second) {
        fs::remove_all(hwmon / "hwmon0");
        fs::remove_all(hwmon / "hwmon1");
        chip("hwmon0", "coretemp", {{"temp1_input", first == "coretemp.0" ? "40000" : "60000"}});
        chip("hwmon1", "coretemp", {{"temp1_input", second == "coretemp.0" ? "40000" : "60000"}});
        fs::create_directory_symlink(hwmon / "devices" / first, hwmon / "hwmon0/device");
        fs::create_directory_symlink(hwmon / "devices" / second, hwmon / "hwmon1/device");
        std::map<std::string, double> byChannel;
        // Two samples under one key would collapse into a single entry, so the comparison with two
        // expected entries also catches clashing keys.
        for (const auto& sample : backend().sample().samples) byChannel[*sample.channelIdentifier] = sample.value;
        return byChannel;
    };
    // The device that sorts first keeps the plain name and the next one gets "-2". On the second
    // boot hwmon0 holds coretemp.1 with 60000, yet its key must still be coretemp-2.
    const std::map<std::string, double> expected{{"hwmon.coretemp.temp1", 40}, {"hwmon.coretemp-2.temp1", 60}};
    EXPECT_EQ(boot("coretemp.0", "coretemp.1"), expected);
    EXPECT_EQ(boot("coretemp.1", "coretemp.0"), expected);
}

// No chip at all, or none of the processor, graphics or fan families, is hardware without these
// sensors; a chip whose inputs cannot be read leaves it unknown.
TEST_F(HwmonSensorBackendTest, WithoutReadingsOfAFamilyThereIsNothingToReport) {
    EXPECT_EQ(backend().sample().state, HwmonProbeState::unsupportedHardware);  // an empty class
    {
        // A missing class folder counts the same as an empty one, even when the hardware model is
        // unknown too.
        HwmonSensorBackend noClass({hwmon.path() / "absent", &clock, [] { return std::optional<std::string>(); }});
        EXPECT_EQ(noClass.sample().state, HwmonProbeState::unsupportedHardware);
    }
    chip("hwmon0", "coretemp", {});
    // A directory in place of the file makes the read fail for root as well, which permission bits
    // would not do.
    fs::create_directories(hwmon / "hwmon0" / "temp1_input");  // an input the kernel refuses
    EXPECT_EQ(backend().sample().state, HwmonProbeState::unavailable);
    // Without this the directory named temp1_input would still be there when the next chip writes
    // its file of that name.
    fs::remove_all(hwmon / "hwmon0");
    // This input reads well, but its chip belongs to none of the families, so the answer is
    // unsupported rather than unavailable.
    chip("hwmon0", "nvme", {{"temp1_input", "38000"}});
    EXPECT_EQ(backend().sample().state, HwmonProbeState::unsupportedHardware);
}

// hwmon's samples stand in the SMC's place with hwmon's own channel records, and the application's
// check of the reply holds them to the channels read.
TEST_F(HwmonSensorBackendTest, TheHelpersReplyNamesHwmonAndDescribesItsChannels) {
    chip("hwmon0", "coretemp", {{"temp1_input", "61000"}});
    chip("hwmon1", "thinkpad", {{"fan1_input", "2400"}});
    // The powercap folder does not exist and the guardian lookup throws, so neither contributes
    // anything, and reading the sensors must still succeed. Waiting only moves the manual clock
    // on, so the test does not sleep.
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
    // One temperature and one fan speed. The second probe is the one that hwmon fills in, after
    // the power source's.
    EXPECT_EQ(sensors->snapshot.probes[1].sampleCount, 2);
    EXPECT_TRUE(sensors->snapshot.fanHardware);
    EXPECT_TRUE(sensors->snapshot.temperatureHardware);
    // The untouched reply has to pass first, otherwise the refusals below would prove nothing.
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(reply, request, clock.now()));

    using Snapshot = HardwareHelperResponse::SensorSnapshot;
    // Each row breaks one agreement in an otherwise valid reply. The first, for example, claims
    // 2500 in the fan record while the sample still says 2400.
    const std::vector<std::pair<const char*, std::function<void(HardwareSensorSnapshot&)>>> tampered = {
        {"a fan record of another speed", [](auto& s) { s.fanHardware->fans[0].currentRPM = 2500; }},
        {"a second fan record", [](auto& s) { s.fanHardware->fans.push_back({1, 0, 20000, 2400}); }},
        {"no fan records", [](auto& s) { s.fanHardware.reset(); }},
        {"no temperature records", [](auto& s) { s.temperatureHardware.reset(); }},
        {"a temperature channel not read", [](auto& s) { s.temperatureHardware->coverage[0].expectedChannelCount = 2; }},
        {"an SMC channel from hwmon", [](auto& s) { s.samples[1].channelIdentifier = "fan.0"; }},
        {"hwmon channels from the SMC", [](auto& s) { s.probes[1].source = "applesmc"; }},
        {"an unnamed source", [](auto& s) { s.probes[1].source.reset(); }},
    };
    for (const auto& [label, change] : tampered) {
        // A fresh copy for each row keeps one change from carrying over into the next.
        auto changed = reply;
        change(std::get<Snapshot>(changed.response.value).snapshot);
        EXPECT_THROW(HardwareHelperProtocolValidator::validate(changed, request, clock.now()), HardwareHelperValidationError)
            << label;
    }
}

}  // namespace
}  // namespace zolvat
