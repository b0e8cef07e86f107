// The lid from the ACPI lid button's state file, and from logind's LidClosed where the machine has none.

#include "platform/linux/LidRegistryService.hpp"

#include <gtest/gtest.h>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"

namespace zolvat {
namespace {

using platform::kClamshellStateKey;
using platform::kPlatformExpertClass;

class LidRegistryServiceTests : public testing::PrivateBusTest {
protected:
    void writeLidButton(const std::string& state) {
        std::filesystem::create_directories(acpi / "LID0");
        testing::writeTextFile(acpi / "LID0" / "state", "state:      " + state + "\n");
    }
    void setLogindLid(bool closed) {
        logind.call("org.freedesktop.DBus.Properties.Set",
                    {"org.freedesktop.login1.Manager", "LidClosed", closed ? "<true>" : "<false>"});
    }
    std::optional<JSONValue> clamshellState() const { return registry.copyProperty(kPlatformExpertClass, kClamshellStateKey); }

    testing::TemporaryDirectory folder{"zolvat-lid"};
    const std::filesystem::path acpi = folder / "lid";
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::LidRegistryService registry{connect(systemBus), acpi};
};

TEST_F(LidRegistryServiceTests, FollowsLogindsLidAtEveryReadWhereTheMachineHasNoLidButton) {
    logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
    EXPECT_EQ(clamshellState(), JSONValue(false));
    setLogindLid(true);
    EXPECT_EQ(clamshellState(), JSONValue(true));
    auto services = registry.copyMatchingServicesProperties(kPlatformExpertClass);
    ASSERT_TRUE(services);
    EXPECT_EQ(*services, (std::vector<std::optional<JSONValue>>{
                             JSONValue(JSONObject{{std::string(kClamshellStateKey), true}})}));
    setLogindLid(false);
    EXPECT_EQ(clamshellState(), JSONValue(false));
}

TEST_F(LidRegistryServiceTests, ReadsTheLidButtonWithoutAskingLogind) {
    // logind says the opposite of the button at every step: the answer shows who was read.
    logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
    writeLidButton("closed");
    EXPECT_EQ(clamshellState(), JSONValue(true));
    setLogindLid(true);
    writeLidButton("open");
    EXPECT_EQ(clamshellState(), JSONValue(false));
}

TEST_F(LidRegistryServiceTests, ReadsTheLidButtonWhereLogindHasNoLid) {
    // This logind has no LidClosed property.
    EXPECT_EQ(clamshellState(), std::nullopt);
    EXPECT_EQ(*registry.copyMatchingServicesProperties(kPlatformExpertClass),
              (std::vector<std::optional<JSONValue>>{JSONValue(JSONObject{})}));
    writeLidButton("closed");
    EXPECT_EQ(clamshellState(), JSONValue(true));
    writeLidButton("open");
    EXPECT_EQ(clamshellState(), JSONValue(false));
}

TEST_F(LidRegistryServiceTests, HoldsNoOtherServiceOrProperty) {
    logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<true>"});
    EXPECT_EQ(registry.copyProperty(kPlatformExpertClass, "IOPlatformSerialNumber"), std::nullopt);
    EXPECT_EQ(registry.copyProperty("IOBlockStorageDriver", kClamshellStateKey), std::nullopt);
    EXPECT_EQ(registry.copyMatchingServicesProperties("IOBlockStorageDriver"),
              std::optional(std::vector<std::optional<JSONValue>>{}));
}

}  // namespace
}  // namespace zolvat
