/*
 * Builds a fake backlight folder and a mocked logind on a private bus, then puts the real
 * backlight service on top of both. A level set through the service travels over the bus to the
 * mock's SetBrightness, which writes it to actual_brightness, where level() reads it. The mock
 * also logs the calls, and takeWrittenLevels() drains that log.
 */
#include "tests/support/BacklightFixture.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/linux/BacklightDisplayParameterService.hpp"
#include "platform/linux/MessageBus.hpp"

namespace zolvat::testing {

namespace {
constexpr const char* kBacklightFixtureSession = "/org/freedesktop/login1/session/c1";
}  // namespace

BacklightFixture::BacklightFixture() {
    const std::filesystem::path device = folder_ / "backlight" / "acpi_video0";
    std::filesystem::create_directories(device);
    writeTextFile(device / "type", "firmware\n");
    logind_.mock("AddSession", {"c1", "seat0", "1000", "user", "true"});
    // The mock's answer is a constant, so GetSession gives this session's path whatever name is
    // asked for.
    logind_.mock("AddMethod", {"org.freedesktop.login1.Manager", "GetSession", "s", "o",
                               std::string("ret = \"") + kBacklightFixtureSession + "\""});
    // The level is written whole, by a rename, as sysfs shows it: a reader (the test, the
    // application) never sees the file emptied for the write.
    const std::string level = (device / "actual_brightness").string();
    // With the signature "ssu", args[2] is the level: a call ending in 40 leaves "40" in the file.
    logind_.mock("AddMethod", {"org.freedesktop.login1.Session", "SetBrightness", "ssu", "",
                               "import os\n"
                               "with open(\"" + level + ".new\", \"w\") as written:\n"
                               "    written.write(str(args[2]))\n"
                               "os.replace(\"" + level + ".new\", \"" + level + "\")"},
                 kBacklightFixtureSession);
    std::string failure;
    bus_ = platform::MessageBus::connect(platform::MessageBus::Kind::system, systemBus_.address(), failure);
    EXPECT_TRUE(bus_) << failure;
    // The service gets a bare pointer to the bus; bus_ is declared before service_, so it is
    // destroyed after it.
    service_ = std::make_unique<platform::BacklightDisplayParameterService>(folder_ / "backlight", bus_.get(),
                                                                              std::string(kBacklightFixtureSession));
}

// Defined here because the header only declares the bus and service types, and unique_ptr needs
// them complete to delete them.
BacklightFixture::~BacklightFixture() = default;

// The constructor writes neither of these files, so a test sets the levels before it relies on
// them.
void BacklightFixture::setLevels(std::int64_t maximum, std::int64_t level) {
    const std::filesystem::path device = folder_ / "backlight" / "acpi_video0";
    writeTextFile(device / "max_brightness", std::to_string(maximum) + "\n");
    writeTextFile(device / "actual_brightness", std::to_string(level) + "\n");
}

std::vector<std::int64_t> BacklightFixture::takeWrittenLevels() {
    // Each call is listed as "... <'acpi_video0'>, <uint32 N>]".
    const std::string calls = logind_.mock("GetMethodCalls", {"SetBrightness"}, kBacklightFixtureSession);
    // Emptying the log makes the next take start from here instead of returning these levels
    // again.
    logind_.mock("ClearCalls", {}, kBacklightFixtureSession);
    static const std::regex level(R"(<uint32 (\d+)>)");
    std::vector<std::int64_t> levels;
    for (std::sregex_iterator it(calls.begin(), calls.end(), level), end; it != end; ++it) {
        levels.push_back(std::stoll((*it)[1]));
    }
    return levels;
}

std::int64_t BacklightFixture::level() const {
    return std::stoll(readTextFile(folder_ / "backlight" / "acpi_video0" / "actual_brightness"));
}

}  // namespace zolvat::testing
