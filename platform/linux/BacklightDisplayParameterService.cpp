/*
 * Reads the panel's brightness from sysfs and writes it through a logind call on the system bus.
 * Each operation finds the backlight device afresh through panelBacklight and then reads its
 * maximum again, so no device path or level is kept between calls, and a device that vanishes in
 * between gives no value. Reading needs neither the bus nor a session; only setBrightness does.
 */
#include "platform/linux/BacklightDisplayParameterService.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/Logind.hpp"
#include "platform/linux/MessageBus.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

// Lower ranks win. A type that is none of the three ranks last but is not excluded, so such a
// device still serves when it is the only one.
int typeRank(const std::filesystem::path& device) {
    const auto type = sysfs::readAttribute(device / "type");
    if (type == "firmware") return 0;
    if (type == "platform") return 1;
    if (type == "raw") return 2;
    return 3;
}

std::optional<std::int64_t> maximumLevel(const std::filesystem::path& device) {
    auto maximum = sysfs::readIntegerAttribute(device / "max_brightness");
    // A maximum of zero or less rules the device out, which keeps the divisions in brightness and
    // brightnessStep defined.
    if (!maximum || *maximum <= 0) return std::nullopt;
    return maximum;
}

}  // namespace

BacklightDisplayParameterService::BacklightDisplayParameterService(std::filesystem::path backlightFolder,
                                                                   MessageBus* systemBus,
                                                                   std::optional<std::string> sessionPath)
    : backlightFolder_(std::move(backlightFolder)), bus_(systemBus), sessionPath_(std::move(sessionPath)) {}

std::optional<std::filesystem::path> BacklightDisplayParameterService::panelBacklight() const {
    std::vector<std::filesystem::path> devices = sysfs::entries(backlightFolder_);
    std::erase_if(devices, [](const auto& device) { return !maximumLevel(device); });
    if (devices.empty()) return std::nullopt;
    // Stable, so devices of equal rank keep the order in which sysfs::entries listed them.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return typeRank(a) < typeRank(b); });
    return devices.front();
}

std::optional<std::vector<std::uint64_t>> BacklightDisplayParameterService::displayConnectionIDs() const {
    if (!panelBacklight()) return std::vector<std::uint64_t>{};
    return std::vector<std::uint64_t>{kPanelRegistryID};
}

std::optional<double> BacklightDisplayParameterService::brightness(std::uint64_t registryID) const {
    auto device = registryID == kPanelRegistryID ? panelBacklight() : std::nullopt;
    if (!device) return std::nullopt;
    auto maximum = maximumLevel(*device);
    auto level = sysfs::readIntegerAttribute(*device / "actual_brightness");
    // Level 0 is a valid reading and gives 0.0; level 300 of 1200 gives 0.25.
    if (!maximum || !level || *level < 0) return std::nullopt;
    return static_cast<double>(*level) / static_cast<double>(*maximum);
}

std::optional<double> BacklightDisplayParameterService::brightnessStep(std::uint64_t registryID) const {
    auto device = registryID == kPanelRegistryID ? panelBacklight() : std::nullopt;
    auto maximum = device ? maximumLevel(*device) : std::nullopt;
    if (!maximum) return std::nullopt;
    return 1.0 / static_cast<double>(*maximum);
}

bool BacklightDisplayParameterService::setBrightness(std::uint64_t registryID, double value) {
    // NaN has to be refused before the conversion below: clamp would pass it through, and lround
    // has no defined result for it.
    if (bus_ == nullptr || !sessionPath_ || registryID != kPanelRegistryID || std::isnan(value)) return false;
    auto device = panelBacklight();
    auto maximum = device ? maximumLevel(*device) : std::nullopt;
    if (!maximum) return false;
    // Clamping comes before scaling, so the level stays within 0 and the maximum: with a maximum
    // of 937, 0.5 gives 468.5, rounded to 469, and 1.7 gives 937.
    const auto level = static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * static_cast<double>(*maximum)));
    const std::string name = device->filename().string();
    std::string failure;
    return bus_->call(logind::kService, sessionPath_->c_str(), logind::kSessionInterface, "SetBrightness",
                      [&](sd_bus_message* m) { return sd_bus_message_append(m, "ssu", "backlight", name.c_str(), level); },
                      nullptr, failure);
}

}  // namespace zolvat::platform
