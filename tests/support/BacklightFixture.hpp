#pragma once

// A panel's backlight laid out as the kernel lays it out (/sys/class/backlight/acpi_video0) and a
// logind mock whose session's SetBrightness writes the level into it as the kernel would, behind
// the real backlight service.

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/PrivateMessageBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::platform {
class BacklightDisplayParameterService;
class MessageBus;
}  // namespace zolvat::platform

namespace zolvat::testing {

class BacklightFixture {
public:
    BacklightFixture();
    ~BacklightFixture();
    BacklightFixture(const BacklightFixture&) = delete;
    BacklightFixture& operator=(const BacklightFixture&) = delete;

    // The device's highest level and the level it shows.
    void setLevels(std::int64_t maximum, std::int64_t level);
    // The level it shows (actual_brightness).
    std::int64_t level() const;
    // The levels SetBrightness was asked for since the last call, in order.
    std::vector<std::int64_t> takeWrittenLevels();
    platform::BacklightDisplayParameterService& service() { return *service_; }
    // The class folder that holds the device, as /sys/class/backlight holds it, and the system bus
    // whose logind writes the levels; its GetSession("auto") names the device's session, for a
    // program that finds its session on its own.
    std::filesystem::path classFolder() const { return folder_ / "backlight"; }
    const PrivateMessageBus& systemBus() const { return systemBus_; }

private:
    TemporaryDirectory folder_{"zolvat-backlight"};
    PrivateMessageBus systemBus_;
    DBusMockService logind_{systemBus_, DBusMockService::logind};
    std::unique_ptr<platform::MessageBus> bus_;
    std::unique_ptr<platform::BacklightDisplayParameterService> service_;
};

}  // namespace zolvat::testing
