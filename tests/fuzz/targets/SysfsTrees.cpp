// The kernel's sysfs classes the platform reads, as the NUL-separated tree of a scratch folder:
// hwmon chips, thermal zones, RAPL zones, power supplies and DRM connectors with their EDIDs.
#include "platform/linux/DRMConnectors.hpp"
#include "platform/linux/HwmonSensors.hpp"
#include "platform/linux/LinuxPowerSourceService.hpp"
#include "platform/linux/RaplEnergyCounters.hpp"
#include "platform/linux/ThermalSensors.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static fuzz::ScratchTree tree;
    tree.fill(fuzz::text(data, size));
    const auto& root = tree.root();
    for (const auto& reading : platform::HwmonSensors::read(root / "hwmon")) {
        ZOLVAT_FUZZ_CHECK(!reading.chip.empty() && !reading.chipKey.empty());
    }
    const int state = platform::thermalStateOf(root / "thermal", root / "hwmon");
    ZOLVAT_FUZZ_CHECK(state >= 0 && state <= 3);
    const auto counters = platform::RaplEnergyCounters::read(root / "powercap");
    for (const auto& counter : counters) {
        const auto watts = platform::RaplEnergyCounters::averageWatts(counter, counter, 1.0);
        ZOLVAT_FUZZ_CHECK(watts && *watts == 0);
    }
    platform::LinuxPowerSourceService(nullptr, root / "power_supply").powerSupplySources();
    platform::readDRMConnectors(root / "drm");
    return 0;
}
