// The lid from the ACPI lid button's state file, and from logind's LidClosed where the machine has none.

#include "platform/linux/LidRegistryService.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
    std::optional<platform::LidRegistryService> laterRegistry;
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

// Whether the readers may leave the lid to the announcements: only where logind has a LidClosed
// that its interface does not mark as silent, asked once.
TEST_F(LidRegistryServiceTests, SaysItAnnouncesTheLidWhereLogindDescribesLidClosedAsAnnounced) {
    EXPECT_FALSE(platform::LidRegistryService(nullptr, acpi).announcesClamshellChanges());
    // This logind has no LidClosed property: the lid button's file is read at each look.
    EXPECT_FALSE(registry.announcesClamshellChanges());

    logind.mock("AddProperty", {"org.freedesktop.login1.Manager", "LidClosed", "<false>"});
    // Its subscription lasts as long as the connection: it is the fixture's, like the connection.
    platform::LidRegistryService& announcing = laterRegistry.emplace(connect(systemBus), acpi);
    int heard = 0;
    std::mutex lock;
    std::condition_variable changed;
    const platform::NotificationObserverToken token = announcing.addClamshellStateObserver([&] {
        std::lock_guard guard(lock);
        ++heard;
        changed.notify_all();
    });
    EXPECT_TRUE(announcing.announcesClamshellChanges());
    setLogindLid(true);
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return heard == 1; }));
    guard.unlock();
    announcing.removeClamshellStateObserver(token);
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
