// The displays from a fake DRM connector tree.

#include "platform/linux/DRMScreenService.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/DRMFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::DisplayDescription;

TEST(EDIDIdentityTests, ReadsTheManufacturerProductAndSerialOfTheBaseBlock) {
    // The manufacturer packs three letters into five bits each, with A as 1: D, E, L are 4, 5, 12,
    // which gives 0x10AC.
    EXPECT_EQ(platform::parseEDIDIdentity(testing::makeEDID("DEL", 0xA0C4, 0x4C4F4E47)),
              (platform::EDIDIdentity{0x10AC, 0xA0C4, 0x4C4F4E47}));
    Bytes extended = testing::makeEDID("GSM", 1, 2);
    // The base block is 128 bytes. What follows it must neither change the identity nor make the
    // parser refuse the data.
    extended.resize(256, 0x55);  // an extension block follows
    EXPECT_EQ(platform::parseEDIDIdentity(extended), (platform::EDIDIdentity{0x1E6D, 1, 2}));

    Bytes wrongHeader = testing::makeEDID("DEL", 1, 2);
    // An EDID begins with a zero byte, so this breaks the fixed header.
    wrongHeader[0] = 0x01;
    Bytes truncated = testing::makeEDID("DEL", 1, 2);
    // One byte short of a whole base block.
    truncated.resize(127);
    EXPECT_EQ(platform::parseEDIDIdentity(wrongHeader), std::nullopt);
    EXPECT_EQ(platform::parseEDIDIdentity(truncated), std::nullopt);
    EXPECT_EQ(platform::parseEDIDIdentity({}), std::nullopt);
}

// Connectors in different states: two attached and lit, one attached but dark, one with nothing
// attached. The tests rewrite single connectors to play a change of cables.
class DRMScreenServiceTests : public ::testing::Test {
protected:
    DRMScreenServiceTests() {
        testing::writeConnector(drm, {"card0-DP-1", true, true, testing::makeEDID("DEL", 1, 2), 7});
        testing::writeConnector(drm, {"card0-eDP-1", true, true, testing::makeEDID("BOE", 3, 0), std::nullopt});
        testing::writeConnector(drm, {"card0-HDMI-A-1", true, false, std::nullopt, 3});  // attached, not lit
        testing::writeConnector(drm, {"card1-DP-2", false, false, std::nullopt, std::nullopt});
        std::filesystem::create_directories(drm / "card0");  // the card itself is no connector
    }
    std::uint32_t idOf(const std::string& name) const { return testing::connectorDisplayID(drm, name); }

    testing::TemporaryDirectory folder{"zolvat-drm"};
    const std::filesystem::path drm = folder / "drm";
};

TEST_F(DRMScreenServiceTests, ListsAttachedDisplaysWithTheBuiltInPanelFirst) {
    platform::DRMScreenService service(drm, platform::DRMScreenService::HotplugEvents::ignore);
    const std::uint32_t panel = idOf("card0-eDP-1");
    const std::uint32_t external = idOf("card0-DP-1");
    const std::uint32_t unlit = idOf("card0-HDMI-A-1");
    // screens() holds the lit displays and onlineDisplays() adds the attached but dark one;
    // card1-DP-2 is in neither. The panel leads although "card0-DP-1" sorts before "card0-eDP-1".
    EXPECT_EQ(service.screens(), (std::vector<DisplayDescription>{{panel, true}, {external, false}}));
    EXPECT_EQ(service.onlineDisplays(),
              (std::vector<DisplayDescription>{{panel, true}, {external, false}, {unlit, false}}));
    EXPECT_NE(panel, 0u);
    EXPECT_NE(panel, external);
    EXPECT_NE(external, unlit);
    EXPECT_NE(unlit, idOf("card1-DP-2"));

    // A connector keeps its identifier through a replug, whatever else changed meanwhile.
    testing::writeConnector(drm, {"card0-DP-1", false, false, std::nullopt, 7});
    // Another connector comes to life while DP-1 is unplugged, so an identifier handed out by
    // order of appearance could shift.
    testing::writeConnector(drm, {"card1-DP-2", true, true, std::nullopt, std::nullopt});
    testing::writeConnector(drm, {"card0-DP-1", true, true, testing::makeEDID("DEL", 1, 2), 7});
    EXPECT_EQ(service.screens().at(1), (DisplayDescription{external, false}));
}

TEST_F(DRMScreenServiceTests, ObserversAreToldWhenARefreshFindsADifferentList) {
    platform::DRMScreenService service(drm, platform::DRMScreenService::HotplugEvents::ignore);
    std::atomic<int> told{0};
    std::atomic<int> removedTold{0};
    service.addScreenParametersObserver([&] { ++told; });
    auto removed = service.addScreenParametersObserver([&] { ++removedTold; });
    service.removeObserver(removed);
    // A token that was never given out must be ignored.
    service.removeObserver({424242});

    // Compares with the list the service already had, so the first refresh alone is no news.
    service.refresh();  // nothing changed
    EXPECT_EQ(told, 0);
    // This display was dark and thus not in screens(). Observers must hear of changes among the
    // online displays too.
    testing::writeConnector(drm, {"card0-HDMI-A-1", false, false, std::nullopt, 3});  // unplugged
    service.refresh();
    EXPECT_EQ(told, 1);
    // Just the EDID serial differs, 9 instead of 2. The connector keeps its identifier, so
    // comparing identifiers and the built-in flag would miss the swap.
    testing::writeConnector(drm, {"card0-DP-1", true, true, testing::makeEDID("DEL", 1, 9), 7});  // another monitor
    service.refresh();
    // The second refresh finds the list the first one left, so the count rises by one, not two.
    service.refresh();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(removedTold, 0);
}

TEST(DRMScreenServiceMissingTests, WithoutADRMFolderThereIsNoDisplay) {
    testing::TemporaryDirectory folder{"zolvat-drm"};
    // Listening for hotplug events must not depend on the folder being there.
    platform::DRMScreenService service(folder / "none", platform::DRMScreenService::HotplugEvents::listen);
    EXPECT_TRUE(service.screens().empty());
    EXPECT_TRUE(service.onlineDisplays().empty());
}

}  // namespace
}  // namespace zolvat
