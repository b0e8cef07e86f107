/*
 * Reads the machine's batteries and tells observers when they may have changed. A request asks
 * UPower over the system bus first and reads the kernel's power-supply folder when UPower cannot
 * answer; both routes fill a BatteryReading, which powerSourceDescription turns into JSON.
 * Readings are fetched anew for each request, so the state shared between threads is the observer
 * list, guarded by `lock_`. Change notices come from UPower's signals alone, so without a bus the
 * readings work but nobody is notified.
 */
#include "platform/linux/LinuxPowerSourceService.hpp"

#include <systemd/sd-bus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/BatteryDescription.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

constexpr const char* kUPowerService = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";
constexpr const char* kUPowerInterface = "org.freedesktop.UPower";
constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";
constexpr const char* kDisplayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";

// UPower's device kinds and states.
constexpr double kKindBattery = 2;
// Doubles, because numberValue yields doubles; small whole numbers are exact in them, so comparing
// with == is reliable.
constexpr double kStateCharging = 1;
constexpr double kStateFullyCharged = 4;

// UPower gives 0 for a time it does not know, so 0 becomes nothing instead of "empty in 0
// minutes". Voltage goes through here too, which keeps zero out of the divisions by volts.
std::optional<double> positive(std::optional<double> value) {
    if (value && *value > 0) return value;
    return std::nullopt;
}

BatteryReading upowerBattery(const BusProperties& device, const std::string& path, bool onBattery) {
    BatteryReading battery;
    battery.name = textValue(device, "Model").value_or("");
    // A path ending in /devices/battery_BAT0 gives "battery_BAT0". Without a slash, npos + 1 wraps
    // to 0 and the whole path is used.
    if (battery.name.empty()) battery.name = path.substr(path.rfind('/') + 1);
    battery.percent = numberValue(device, "Percentage");
    auto state = numberValue(device, "State");
    // A missing state compares unequal to both numbers, so neither flag is set.
    battery.isCharging = state == kStateCharging;
    battery.isCharged = state == kStateFullyCharged;
    battery.isOnBattery = onBattery;
    // Seconds to minutes: 5400 becomes 90.
    if (auto seconds = positive(numberValue(device, "TimeToEmpty"))) battery.minutesToEmpty = *seconds / 60;
    if (auto seconds = positive(numberValue(device, "TimeToFull"))) battery.minutesToFull = *seconds / 60;
    battery.volts = positive(numberValue(device, "Voltage"));
    auto watts = numberValue(device, "EnergyRate");
    // UPower gives watts, not current: 15 W at 12 V makes 1.25 A. Without a usable voltage the
    // current stays unknown.
    if (battery.volts && watts) battery.amperes = *watts / *battery.volts;
    // UPower gives -1 when it does not know the count; 0 is kept as a real count.
    if (auto cycles = numberValue(device, "ChargeCycles"); cycles && *cycles >= 0) {
        battery.cycleCount = static_cast<std::int64_t>(*cycles);
    }
    return battery;
}

// Both values must be in the same unit, which then cancels out, so raw micro-units will do:
// 30000000 of 40000000 gives 0.75. A whole of zero or less gives nothing, not a division by zero.
std::optional<double> ratio(std::optional<std::int64_t> part, std::optional<std::int64_t> whole) {
    if (!part || !whole || *whole <= 0) return std::nullopt;
    return static_cast<double>(*part) / static_cast<double>(*whole);
}

// The kernel counts in micro-units: µV, µA, µW, µWh, µAh; times in seconds.
BatteryReading powerSupplyBattery(const std::filesystem::path& supply, std::optional<bool> mainsOnline) {
    auto integer = [&](const char* name) { return sysfs::readIntegerAttribute(supply / name); };
    // A voltage_now of 11400000 becomes 11.4; an attribute that cannot be read stays nothing and
    // is not taken as 0.
    auto micro = [&](const char* name) -> std::optional<double> {
        auto value = integer(name);
        if (!value) return std::nullopt;
        return static_cast<double>(*value) / 1e6;
    };
    const std::string status = sysfs::readAttribute(supply / "status").value_or("Unknown");

    BatteryReading battery;
    battery.name = supply.filename().string();
    battery.isCharging = status == "Charging";
    battery.isCharged = status == "Full";
    // A known mains state overrules the battery's own status: with mains online, a battery that
    // says "Discharging" still counts as on external power. The status decides when no supply
    // could tell.
    battery.isOnBattery = mainsOnline ? !*mainsOnline : status == "Discharging";

    if (auto capacity = integer("capacity")) {
        battery.percent = static_cast<double>(*capacity);
    } else if (auto energy = ratio(integer("energy_now"), integer("energy_full"))) {
        // Used when the driver gives no capacity; charge is tried after energy.
        battery.percent = *energy * 100;
    } else if (auto charge = ratio(integer("charge_now"), integer("charge_full"))) {
        battery.percent = *charge * 100;
    }

    battery.volts = positive(micro("voltage_now"));
    auto watts = micro("power_now");
    // The sign of the current differs between drivers, so its size is kept: -1500000 becomes 1.5
    // A. A current of 0 is passed over in favour of power over voltage, where both are known.
    if (auto amperes = micro("current_now"); amperes && *amperes != 0) {
        battery.amperes = std::fabs(*amperes);
    } else if (watts && battery.volts) {
        battery.amperes = std::fabs(*watts) / *battery.volts;
    }

    // The driver's own estimates first; else what is stored over its flow: energy over power,
    // or charge over current, in hours.
    struct Store {
        std::optional<double> now, full, flow;
    };
    // Watt-hours go with watts and ampere-hours with amperes, so both stores divide to hours. The
    // charge store needs `battery.amperes` settled above; as that may come from power, a driver
    // without current_now can still get a time from its charge.
    const Store energy{micro("energy_now"), micro("energy_full"), watts ? std::optional(std::fabs(*watts)) : std::nullopt};
    const Store charge{micro("charge_now"), micro("charge_full"), battery.amperes};
    auto hoursLeft = [](const Store& store, bool untilFull) -> std::optional<double> {
        if (!store.now || !store.flow || *store.flow <= 0) return std::nullopt;
        // The -1 marks an unknown full amount and is rejected on the next line, together with a
        // store that reads more than full.
        double amount = untilFull ? (store.full ? *store.full - *store.now : -1) : *store.now;
        if (amount < 0) return std::nullopt;
        return amount / *store.flow;
    };
    // With 30 Wh left at 15 W this gives 2 hours, so 120 minutes; charging from 30 to 40 Wh at 20
    // W gives 30 minutes. An estimate of 0 or less is passed over, and charge is tried when energy
    // gives no answer.
    auto minutes = [&](const char* estimate, bool untilFull) -> std::optional<double> {
        if (auto seconds = integer(estimate); seconds && *seconds > 0) return static_cast<double>(*seconds) / 60;
        auto hours = hoursLeft(energy, untilFull);
        if (!hours) hours = hoursLeft(charge, untilFull);
        if (!hours) return std::nullopt;
        return *hours * 60;
    };
    // A time is worked out for the direction in force, so a full battery on mains gets neither.
    if (battery.isOnBattery) battery.minutesToEmpty = minutes("time_to_empty_now", false);
    if (battery.isCharging) battery.minutesToFull = minutes("time_to_full_now", true);

    // Here 0 is taken as no count, unlike in UPower's reading.
    if (auto cycles = integer("cycle_count"); cycles && *cycles > 0) battery.cycleCount = *cycles;
    return battery;
}

}  // namespace

// The signal handler keeps `this`, so the bus must stop dispatching before this object is
// destroyed; LinuxPlatform's destructor sees to that.
LinuxPowerSourceService::LinuxPowerSourceService(MessageBus* systemBus, std::filesystem::path powerSupplyFolder)
    : bus_(systemBus), powerSupplyFolder_(std::move(powerSupplyFolder)) {
    // Observers can still be added without a bus, but nothing will call them.
    if (bus_ == nullptr) return;
    std::string failure;
    // The daemon's OnBattery and every device's readings (the display device's Percentage and
    // State among them), on whichever object they change.
    bus_->subscribe(kUPowerService, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    [this](sd_bus_message* signal) {
                        // The signal's first argument names the interface whose properties
                        // changed; signals about other interfaces are ignored. The string belongs
                        // to the message, so it must not be kept beyond this handler.
                        const char* interface = nullptr;
                        if (sd_bus_message_read(signal, "s", &interface) <= 0 || interface == nullptr ||
                            (std::strcmp(interface, kUPowerInterface) != 0 &&
                             std::strcmp(interface, kDeviceInterface) != 0)) {
                            return;
                        }
                        // After the handlers: whoever hears it reads the sources over the bus.
                        bus_->afterDispatch([this] { announceChange(); });
                    },
                    failure);
}

NotificationObserverToken LinuxPowerSourceService::addPowerSourceObserver(NotificationHandler changed) {
    std::lock_guard guard(lock_);
    // Ids count up and are not given out again, so an old token cannot remove a newer observer.
    std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(changed));
    return {id};
}

void LinuxPowerSourceService::removePowerSourceObserver(NotificationObserverToken token) {
    std::lock_guard guard(lock_);
    // An unknown or already removed token does nothing.
    observers_.erase(token.id);
}

// The handlers are copied under the lock and called after it is released, so a handler may itself
// add or remove observers. One removed after the copy was made is still called this once.
void LinuxPowerSourceService::announceChange() const {
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, handler] : observers_) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) handler();
}

std::optional<JSONValue> LinuxPowerSourceService::copyPowerSources() const {
    auto sources = upowerSources();
    // An empty list from UPower is an answer, so a machine without a battery yields an empty array
    // and the folder is not read.
    return JSONValue(sources ? std::move(*sources) : powerSupplySources());
}

// Nothing means "read the folder instead": no bus, no answer from the daemon, or no device list. A
// single device that fails to answer is merely left out.
std::optional<JSONValue::Array> LinuxPowerSourceService::upowerSources() const {
    if (bus_ == nullptr) return std::nullopt;
    std::string failure;
    auto daemon = bus_->properties(kUPowerService, kUPowerPath, kUPowerInterface, failure);
    if (!daemon) return std::nullopt;
    // The daemon's one answer applies to the whole machine and so to each battery below; when
    // missing, it counts as external power.
    const bool onBattery = boolValue(*daemon, "OnBattery").value_or(false);

    std::vector<std::string> paths;
    bool listed = bus_->call(
        kUPowerService, kUPowerPath, kUPowerInterface, "EnumerateDevices", nullptr,
        [&](sd_bus_message* m) {
            int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "o");
            if (r < 0) return r;
            // Points into the message, so the loop copies each path into a string of its own.
            const char* path = nullptr;
            while ((r = sd_bus_message_read_basic(m, 'o', &path)) > 0) paths.emplace_back(path);
            // The read gives 0 at the array's end and a negative number on an error; both end the
            // loop and are told apart here.
            if (r < 0) return r;
            return sd_bus_message_exit_container(m);
        },
        failure);
    if (!listed) return std::nullopt;

    JSONValue::Array sources;
    for (const auto& path : paths) {
        // A device may have gone since the listing and is then skipped. Missing properties are
        // judged differently: without PowerSupply the device is left out, without IsPresent it is
        // kept.
        auto device = bus_->properties(kUPowerService, path.c_str(), kDeviceInterface, failure);
        // Batteries of mice and keyboards do not power the machine.
        if (!device || numberValue(*device, "Type") != kKindBattery || boolValue(*device, "PowerSupply") != true ||
            boolValue(*device, "IsPresent") == false) {
            continue;
        }
        sources.emplace_back(powerSourceDescription(upowerBattery(*device, path, onBattery)));
    }
    // With several batteries the first description is UPower's combined one, as only the first
    // is judged against the battery floor.
    if (sources.size() > 1) {
        // Two batteries thus give three descriptions, the combined one in front. If the combined
        // device does not answer, the separate ones stand alone.
        if (auto combined = bus_->properties(kUPowerService, kDisplayDevicePath, kDeviceInterface, failure)) {
            sources.insert(sources.begin(), powerSourceDescription(upowerBattery(*combined, kDisplayDevicePath, onBattery)));
        }
    }
    return sources;
}

JSONValue::Array LinuxPowerSourceService::powerSupplySources() const {
    const auto supplies = sysfs::entries(powerSupplyFolder_);
    // Any mains (or USB) supply tells whether the machine is on external power.
    std::optional<bool> mainsOnline;
    // A pass of its own, because a battery may be listed before the supply that decides whether it
    // is in use.
    for (const auto& supply : supplies) {
        auto type = sysfs::readAttribute(supply / "type");
        if (type != "Mains" && type != "USB") continue;
        // One online supply is enough: a mains adapter at 0 and a USB supply at 1 give true. With
        // no readable `online` the value stays empty, and each battery's own status decides.
        if (auto online = sysfs::readIntegerAttribute(supply / "online")) mainsOnline = mainsOnline.value_or(false) || *online != 0;
    }
    JSONValue::Array sources;
    for (const auto& supply : supplies) {
        if (sysfs::readAttribute(supply / "type") != "Battery") continue;
        if (sysfs::readAttribute(supply / "scope") == "Device") continue;  // a peripheral's battery
        // An explicit 0 is an empty battery slot; a driver without this attribute keeps its
        // battery in the list.
        if (sysfs::readIntegerAttribute(supply / "present") == 0) continue;
        sources.emplace_back(powerSourceDescription(powerSupplyBattery(supply, mainsOnline)));
    }
    return sources;
}

}  // namespace zolvat::platform
