// Laptops that are not Macs, as their kernels lay out their sensors: for each, the helper's real
// sensor service reads the laptop's hwmon and RAPL folders and the real manager runs the
// qualification session against it, through the helper's real request executor. (Not among the
// integration tests: their program stands as the application the real daemons hash.)

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "daemons/hardware-helper/HardwareHelperService.hpp"
#include "platform/linux/DMIMachineModel.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using FileTexts = std::map<std::string, std::string>;

// One hwmon folder: the driver's name and the text of each file in it, without the final newline.
// By the kernel's convention temperatures are in thousandths of a degree Celsius, so "48000" is 48
// °C, and fan inputs are in revolutions per minute.
struct LaptopChip {
    std::string name;
    FileTexts inputs;
};

// One powercap folder. A second number in the folder name marks a part of a package, so
// intel-rapl:0:0 lies within intel-rapl:0, but the folders are written side by side.
struct LaptopRaplZone {
    std::string zone;
    std::string name;
    std::uint64_t microwatts;  // what the zone uses while the helper's window runs
};

struct Laptop {
    std::string label;
    FileTexts dmi;
    std::vector<LaptopChip> chips;
    std::vector<LaptopRaplZone> rapl;
    std::string expectedIdentifier;  // before a long one is shortened
    // The fan count includes a fan that stands still: the Dell's reads 0 and still counts as one.
    // The ASUS has two, one from its graphics driver and one from the asus driver.
    std::int64_t expectedFans;
    // In this table these equal the number of coretemp or k10temp inputs. The ThinkPad's three
    // come from coretemp alone; its acpitz, thinkpad and nvme temperatures add nothing.
    std::int64_t expectedCPUChannels;
    std::int64_t expectedGPUChannels;
};

// The table is built once and lives until the program ends, so the references that tests and
// LaptopTree keep to its entries stay valid. Tests pick laptops by position, and the power counter
// test relies on the first entry having a fan.
const std::vector<Laptop>& laptops() {
    // The expected identifiers join the first word of the vendor to the words of the model with
    // commas, splitting at hyphens and underscores too: "Swift SF114-34" gives
    // "Acer,Swift,SF114,34". The ThinkPad's model comes from product_version, since its
    // product_name is only a type number.
    static const std::vector<Laptop> all = {
        {"ThinkPad T14 Gen 3",
         {{"sys_vendor", "LENOVO"}, {"product_name", "21AH00BSGE"}, {"product_version", "ThinkPad T14 Gen 3"}},
         {{"acpitz", {{"temp1_input", "48000"}}},
          {"thinkpad", {{"fan1_input", "2912"}, {"temp1_input", "51000"}, {"temp2_input", "-128000"}}},
          {"coretemp",
           {{"temp1_input", "56000"}, {"temp1_label", "Package id 0"}, {"temp2_input", "54000"}, {"temp2_label", "Core 0"},
            {"temp3_input", "55000"}, {"temp3_label", "Core 4"}}},
          {"nvme", {{"temp1_input", "37850"}, {"temp1_label", "Composite"}}}},
         {{"intel-rapl:0", "package-0", 6'500'000}, {"intel-rapl:0:0", "core", 3'100'000},
          {"intel-rapl:0:1", "uncore", 200'000}, {"intel-rapl:1", "psys", 11'000'000}},
         "LENOVO,ThinkPad,T14,Gen,3",
         1,
         3,
         0},
        {"Dell XPS 13 9310",
         {{"sys_vendor", "Dell Inc."}, {"product_name", "XPS 13 9310"}, {"product_version", ""}},
         {{"dell_smm",
           {{"fan1_input", "0"}, {"fan1_min", "1200"}, {"fan1_max", "6000"}, {"fan1_label", "Processor Fan"},
            {"temp1_input", "47000"}, {"temp1_label", "CPU"}, {"temp2_input", "39000"}, {"temp2_label", "Ambient"}}},
          {"coretemp", {{"temp1_input", "49000"}, {"temp1_label", "Package id 0"}, {"temp2_input", "48000"}}},
          {"acpitz", {{"temp1_input", "25000"}}}},
         {{"intel-rapl:0", "package-0", 4'200'000}, {"intel-rapl:0:0", "core", 1'800'000},
          {"intel-rapl:0:1", "uncore", 150'000}, {"intel-rapl:0:2", "dram", 900'000}},
         "Dell,XPS,13,9310",
         1,
         2,
         0},
        {"ASUS ROG Zephyrus G14 (AMD)",
         {{"sys_vendor", "ASUSTeK COMPUTER INC."},
          {"product_name", "ROG Zephyrus G14 GA401QM_GA401QM"},
          {"product_version", "1.0"}},
         {{"k10temp", {{"temp1_input", "63250"}, {"temp1_label", "Tctl"}}},
          {"amdgpu",
           {{"temp1_input", "52000"}, {"temp1_label", "edge"}, {"fan1_input", "2150"}, {"fan1_min", "0"},
            {"fan1_max", "3300"}}},
          {"asus", {{"fan1_input", "3100"}, {"fan1_label", "cpu_fan"}}},
          {"acpitz", {{"temp1_input", "45000"}}}},
         {{"intel-rapl:0", "package-0", 9'000'000}, {"intel-rapl:0:0", "core", 5'500'000}},
         "ASUSTeK,ROG,Zephyrus,G14,GA401QM,GA401QM",
         2,
         1,
         1},
        {"Acer Swift 1 (fanless)",
         {{"sys_vendor", "Acer"}, {"product_name", "Swift SF114-34"}, {"product_version", "V1.09"}},
         {{"acpitz", {{"temp1_input", "41000"}}},
          {"coretemp",
           {{"temp1_input", "44000"}, {"temp1_label", "Package id 0"}, {"temp2_input", "43000"}, {"temp2_label", "Core 0"},
            {"temp3_input", "42000"}, {"temp3_label", "Core 1"}}}},
         {{"intel-rapl:0", "package-0", 2'100'000}, {"intel-rapl:0:0", "core", 700'000},
          {"intel-rapl:0:1", "uncore", 90'000}},
         "Acer,Swift,SF114,34",
         0,
         3,
         0},
    };
    return all;
}

// The laptop's DMI, hwmon and powercap folders; the RAPL counters move on while the helper waits.
class LaptopTree {
public:
    explicit LaptopTree(const Laptop& laptop) : laptop_(laptop) {
        fs::create_directories(dmi());
        for (const auto& [file, text] : laptop.dmi) testing::writeTextFile(dmi() / file, text + "\n");
        // The position in the list gives the folder number, so the first chip becomes hwmon0. The
        // driver is told by the name file, not by the folder.
        for (std::size_t index = 0; index < laptop.chips.size(); ++index) {
            const fs::path chip = hwmon() / ("hwmon" + std::to_string(index));
            fs::create_directories(chip);
            testing::writeTextFile(chip / "name", laptop.chips[index].name + "\n");
            for (const auto& [file, text] : laptop.chips[index].inputs) testing::writeTextFile(chip / file, text + "\n");
        }
        // Adding no time still creates the powercap folders and gives the counters their starting
        // values, so the first reading has something to compare with.
        writeCounters(0);
    }

    fs::path dmi() const { return root_ / "dmi"; }
    fs::path hwmon() const { return root_ / "hwmon"; }
    fs::path powercap() const { return root_ / "powercap"; }

    // Moves the counters on by the energy used in the given time. Time adds up over calls, so a
    // counter goes up from one window to the next instead of starting again.
    void writeCounters(double seconds) {
        elapsed_ += seconds;
        for (const auto& zone : laptop_.rapl) {
            const fs::path folder = powercap() / zone.zone;
            fs::create_directories(folder);
            testing::writeTextFile(folder / "name", zone.name + "\n");
            testing::writeTextFile(folder / "max_energy_range_uj", "262143328850\n");
            // Microwatts times seconds are microjoules. The ThinkPad's package uses 6,500,000 µW,
            // so after one second its counter goes from 1,000,000,000 to 1,006,500,000, which
            // reads back as 6.5 W. A few such windows stay far below the range written above, so
            // the counter does not wrap.
            const auto energy = 1'000'000'000 + static_cast<std::uint64_t>(elapsed_ * static_cast<double>(zone.microwatts));
            testing::writeTextFile(folder / "energy_uj", std::to_string(energy) + "\n");
        }
    }

private:
    // Kept by reference, so the laptop must outlive the tree.
    const Laptop& laptop_;
    testing::TemporaryDirectory root_{"zolvat-laptop"};
    double elapsed_ = 0;
};

struct Qualification {
    std::string identifier;
    HardwareQualificationReceipt receipt;
    std::string exported;
};

// A capability's availability in a receipt, as its raw text.
std::string availability(const HardwareQualificationReceipt& receipt, HardwareCapability capability) {
    for (const auto& row : receipt.capabilities) {
        if (row.capability == capability) return std::string(toString(row.availability));
    }
    // A capability without a row gives a word the tests do not expect, so the comparison fails and
    // shows what happened.
    return "missing";
}

// The helper's real sensor service over the laptop's hwmon folder and `power`, answering the real
// manager, which runs its five-pass session to the end: five passes 15 s apart, each waiting out
// RAPL's one-second window.
std::unique_ptr<HardwareHelperManager> runQualificationSession(testing::HardwareSuiteFixture& suite, const LaptopTree& tree,
                                                               const std::string& modelIdentifier, PowerSensorSource power,
                                                               std::unique_ptr<HardwareHelperService>& service) {
    // Both values are set before the manager is made. The model is the same one the sensor backend
    // reports below, so the two sides describe one computer.
    suite.systemValues["hw.model"] = modelIdentifier;
    suite.systemValues["kern.osversion"] = "6.8.0-45-generic";
    // The service is handed back through the caller's pointer because the connector's answer keeps
    // a plain pointer to it. The caller must hold it for as long as the manager can send requests.
    service = std::make_unique<HardwareHelperService>(
        std::move(power),
        HwmonSensorBackend({tree.hwmon(), &suite.clock, [modelIdentifier] { return std::optional(modelIdentifier); }}),
        FanGuardianRelay({[]() -> XPCPeerRequirement { throw std::runtime_error("no guardian here"); }, nullptr,
                          &suite.clock}),
        suite.clock);
    suite.connector.answer = [&suite, helper = service.get()](
                                 const HardwareHelperRequestEnvelope& request) -> std::optional<HardwareHelperResponse> {
        // Only sensor readings go to the service built here. The suite answers the rest, guardian
        // requests included, so the relay above that throws is not used.
        if (request.request == HardwareHelperRequest::readSensors) return helper->handle(request).response;
        return suite.releaseAnswer(request);
    };
    suite.enableSuite();
    auto manager = suite.makeManager();
    manager->updateDisplayCapability(1, 1, false);
    // The manager needs these loop turns to learn the state of the suite; whether a session may
    // start is checked only after them.
    suite.loop.runUntilIdle();
    EXPECT_TRUE(manager->canStartQualificationSession());
    manager->startQualificationSession();
    suite.loop.runUntilIdle();
    // Passes 15 s apart start at 0, 15, 30, 45 and 60 s, and each adds a one-second window, so 90
    // s leaves room for the fifth to finish.
    suite.loop.advance(90);
    return manager;
}

class LinuxLaptopQualificationTest : public ::testing::TestWithParam<std::size_t> {
protected:
    // The parameter is a position in the table, not a laptop.
    const Laptop& laptop() const { return laptops()[GetParam()]; }
};

TEST_P(LinuxLaptopQualificationTest, TheSessionEndsWithAValidReceiptAndTheCampaignsMayStart) {
    testing::HardwareSuiteFixture suite;
    LaptopTree tree(laptop());
    const auto model = platform::DMIMachineModel::read(tree.dmi());
    ASSERT_TRUE(model);
    const std::string& expected = laptop().expectedIdentifier;
    // Identifiers of up to 32 characters are compared whole. The ASUS one would have 40 and is
    // shortened, so only its first 23 characters are compared, "ASUSTeK,ROG,Zephyrus,G1".
    EXPECT_EQ(model->identifier.substr(0, expected.size() > 32 ? 23 : std::string::npos),
              expected.substr(0, expected.size() > 32 ? 23 : std::string::npos));
    // Declared before the manager and so destroyed after it, since the manager's sensor requests
    // end up in this service.
    std::unique_ptr<HardwareHelperService> service;
    auto manager = runQualificationSession(suite, tree, model->identifier,
                                           RaplPowerSensorBackend({tree.powercap(), &suite.clock,
                                                                   [&](double seconds) {
                                                                       // Stands in for the wait of the power window. Clock
                                                                       // and counters must move by the same time: power is
                                                                       // energy over time, and counters left behind would
                                                                       // show no energy used.
                                                                       suite.clock.advance(seconds);
                                                                       tree.writeCounters(seconds);
                                                                   }}),
                                           service);
    const auto& session = *manager->qualificationSession().value();
    // Stops the test here on failure, because the receipts read below exist in full only for a
    // qualified session. The message carries the session's failure and the last sensor error.
    ASSERT_EQ(session.status, HardwareQualificationSessionStatus::qualified)
        << (session.failure ? std::string(toString(*session.failure)) : "") << " "
        << manager->lastSensorError().value().value_or("");
    ASSERT_EQ(session.receipts.size(), 5u);

    const auto& receipt = session.receipts.back();
    EXPECT_EQ(receipt.machineModelIdentifier, model->identifier);
    EXPECT_EQ(receipt.topology.fanCount, laptop().expectedFans);
    EXPECT_EQ(receipt.topology.qualifiedCPUTemperatureChannelCount, laptop().expectedCPUChannels);
    // Equal qualified and expected counts mean that no CPU channel dropped out during the session.
    EXPECT_EQ(receipt.topology.expectedCPUTemperatureChannelCount, laptop().expectedCPUChannels);
    EXPECT_EQ(receipt.topology.qualifiedGPUTemperatureChannelCount, laptop().expectedGPUChannels);
    EXPECT_EQ(availability(receipt, HardwareCapability::numericTemperatures), "availableReadOnly");
    EXPECT_EQ(availability(receipt, HardwareCapability::privilegedPowerSamples), "availableReadOnly");
    // A fanless laptop has no fan to read: the capability is absent, and the receipt still holds.
    EXPECT_EQ(availability(receipt, HardwareCapability::fanTelemetry),
              laptop().expectedFans > 0 ? "availableReadOnly" : "unsupportedOnCurrentHardware");
    // This holds for the fanless laptop too: having no fan does not make a probe fail.
    for (const auto& probe : receipt.backendProbes) EXPECT_EQ(probe.state, HardwareSensorProbeState::qualified);

    const auto exported = manager->qualificationReceiptJSON(suite.clock.now());
    ASSERT_TRUE(exported);
    // The search text includes the spaces around the colon, so it depends on how the export is
    // laid out as well as on its content.
    EXPECT_NE(exported->find("\"machineModelIdentifier\" : \"" + model->identifier + "\""), std::string::npos);
    EXPECT_TRUE(manager->qualificationSessionJSON());
    EXPECT_TRUE(manager->canStartHelperRestartCampaign());
    EXPECT_TRUE(manager->canStartSleepWakeCampaign());

    // Prints a summary for whoever reads the test log. The fan policy appears only here and is not
    // checked.
    std::cout << "[qualifies] " << laptop().label << " (" << model->name << " → " << model->identifier
              << "): temperatures " << availability(receipt, HardwareCapability::numericTemperatures) << " (CPU "
              << receipt.topology.qualifiedCPUTemperatureChannelCount << ", GPU "
              << receipt.topology.qualifiedGPUTemperatureChannelCount << " channels), fans "
              << availability(receipt, HardwareCapability::fanTelemetry) << " (" << receipt.topology.fanCount
              << "), power " << availability(receipt, HardwareCapability::privilegedPowerSamples) << ", fan policy "
              << availability(receipt, HardwareCapability::fanPolicy) << "\n";
}

// The end of the range is left out, so this runs positions 0 to 3. The 4 must match the length of
// the table: a laptop added without raising it would not be tested, and a larger number would read
// past the end.
INSTANTIATE_TEST_SUITE_P(Laptops, LinuxLaptopQualificationTest, ::testing::Range<std::size_t>(0, 4));

// The same laptop's power counters as the kernel may leave them: there, absent (a virtual machine,
// an ARM laptop, no powercap driver) or listed but unreadable. The helper picks its power source as
// it does at start, and the five-pass session runs against it.
TEST(LinuxPowerCounterQualificationTest, TheSessionQualifiesOnTheChannelsTheComputerHas) {
    enum class Counters { present, noPowercapFolder, unreadable };
    struct Row {
        const char* name;
        Counters counters;
        HardwareSensorProbeState powerProbe;
        // Empty when the computer has no power counters. Unreadable counters still name RAPL as
        // their source, which tells the two cases apart.
        std::optional<std::string> powerSource;
        HardwareQualificationSessionStatus session;
        // Null for the row whose session fails, which leaves the loop before this is compared.
        const char* powerCapability;
    };
    // Absent counters are a property of the hardware, so the session qualifies without power.
    // Counters that are listed but cannot be read are a fault, and the session fails.
    const std::vector<Row> rows = {
        {"RAPL present", Counters::present, HardwareSensorProbeState::qualified, HardwareSensorSource::rapl,
         HardwareQualificationSessionStatus::qualified, "availableReadOnly"},
        {"no powercap folder", Counters::noPowercapFolder, HardwareSensorProbeState::unsupportedHardware, std::nullopt,
         HardwareQualificationSessionStatus::qualified, "unsupportedOnCurrentHardware"},
        {"RAPL listed but unreadable", Counters::unreadable, HardwareSensorProbeState::unavailable,
         HardwareSensorSource::rapl, HardwareQualificationSessionStatus::failed, nullptr},
    };
    const Laptop& laptop = laptops()[0];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::HardwareSuiteFixture suite;
        LaptopTree tree(laptop);
        // Removed after the tree is built, because its constructor writes the counters.
        if (row.counters == Counters::noPowercapFolder) fs::remove_all(tree.powercap());
        if (row.counters == Counters::unreadable) {
            // What root cannot read either: a counter file the kernel refuses (here, a folder).
            for (const auto& zone : laptop.rapl) {
                // The file has to go before a folder can take its name. Reading a folder as a file
                // fails whatever rights the test runs with, whereas removed permissions would not
                // stop root.
                fs::remove(tree.powercap() / zone.zone / "energy_uj");
                fs::create_directory(tree.powercap() / zone.zone / "energy_uj");
            }
        }
        const auto model = platform::DMIMachineModel::read(tree.dmi());
        ASSERT_TRUE(model);
        std::unique_ptr<HardwareHelperService> service;
        // The powermetrics path does not exist, so the choice of source rests on the laptop's
        // powercap folder.
        auto manager = runQualificationSession(
            suite, tree, model->identifier,
            PowerSensorSource::ofThisComputer({"/nonexistent/usr/bin/powermetrics", {}, &suite.clock},
                                              {tree.powercap(), &suite.clock,
                                               [&](double seconds) {
                                                   suite.clock.advance(seconds);
                                                   // Only the intact row may write counters. Writing
                                                   // would bring back the folders that the second row
                                                   // removed, and in the third the counter's name
                                                   // belongs to a folder.
                                                   if (row.counters == Counters::present) tree.writeCounters(seconds);
                                               }},
                                              suite.clock),
            service);

        const auto& probes = manager->sensorProbes().value();
        const auto power = std::find_if(probes.begin(), probes.end(), [](const HardwareSensorProbeEvidence& probe) {
            // The power probe is listed under this backend even when RAPL supplies the readings;
            // its source field says where they come from.
            return probe.backend == HardwareSensorBackend::powermetrics;
        });
        // Must stop the test if the probe is not found, since the end iterator may not be
        // dereferenced.
        ASSERT_NE(power, probes.end());
        EXPECT_EQ(power->state, row.powerProbe);
        EXPECT_EQ(power->source, row.powerSource);
        const auto& session = *manager->qualificationSession().value();
        EXPECT_EQ(session.status, row.session) << (session.failure ? std::string(toString(*session.failure)) : "");
        // A failed session need not have five receipts, so what follows applies to qualified rows
        // only.
        if (row.session != HardwareQualificationSessionStatus::qualified) continue;
        ASSERT_EQ(session.receipts.size(), 5u);
        const auto& receipt = session.receipts.back();
        EXPECT_EQ(availability(receipt, HardwareCapability::privilegedPowerSamples), row.powerCapability);
        EXPECT_EQ(availability(receipt, HardwareCapability::numericTemperatures), "availableReadOnly");
        // Temperatures and fans are read from hwmon, so they stay available in the row that has no
        // power counters.
        EXPECT_EQ(availability(receipt, HardwareCapability::fanTelemetry), "availableReadOnly");
        EXPECT_TRUE(manager->canStartHelperRestartCampaign());
        EXPECT_TRUE(manager->canStartSleepWakeCampaign());
    }
}

}  // namespace
}  // namespace zolvat
