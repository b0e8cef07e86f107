// DDC/CI over the connectors' I2C buses: the displays and buses from a fake DRM tree, and the
// packets exchanged with a fake monitor standing at the I2C_RDWR ioctl.

#include "platform/linux/I2CDDCCIDisplayBus.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/DRMFixtures.hpp"
#include "tests/support/FakeDDCCIMonitor.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::I2CDDCCIDisplayBus;

// One fake DRM tree, one device folder and one fake monitor stand behind the bus under test. The
// bus is constructed before the constructor body writes the tree, so the tests rely on it reading
// the connectors when asked, not while it is being built.
class I2CDDCCIDisplayBusTests : public ::testing::Test {
protected:
    I2CDDCCIDisplayBusTests() {
        testing::writeConnector(drm, {"card0-eDP-1", true, true, testing::makeEDID("BOE", 3, 0), std::nullopt});
        testing::writeConnector(drm, {"card0-HDMI-A-1", true, true, testing::makeEDID("DEL", 0xA0C4, 77), 7});
        testing::writeConnector(drm, {"card0-DP-1", true, false, std::nullopt, 9});  // no EDID
        testing::writeConnector(drm, {"card0-DP-2", false, false, std::nullopt, 11});
        std::filesystem::create_directories(devices);
        testing::writeTextFile(devices / "i2c-7", "");
    }
    std::uint32_t idOf(const std::string& name) const { return testing::connectorDisplayID(drm, name); }
    // A DDC/CI read of code 0x10 with its checksum worked out in advance. The last byte is the XOR
    // of the destination address and the bytes before it: 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x10 = 0xAC,
    // so a change of address or code needs a new one.
    platform::DDCCII2CRequest luminanceRead() const {
        platform::DDCCII2CRequest request;
        request.sendTransactionType = 1;
        request.replyTransactionType = 1;
        request.sendAddress = 0x6E;
        request.replyAddress = 0x6F;
        request.replySubAddress = 0x51;
        request.sendBuffer = {0x51, 0x82, 0x01, 0x10, 0xAC};
        request.replyByteCount = 11;
        return request;
    }

    testing::TemporaryDirectory folder{"zolvat-ddc"};
    const std::filesystem::path drm = folder / "drm";
    const std::filesystem::path devices = folder / "dev";
    testing::FakeDDCCIMonitor monitor;
    // Both callbacks reach monitor through this, so monitor has to stay declared before bus: it is
    // then built earlier and destroyed later.
    I2CDDCCIDisplayBus bus{drm, devices,
                           [this](int, unsigned long request, void* argument) { return monitor.control(request, argument); },
                           [this](std::chrono::milliseconds delay) { monitor.waits.push_back(delay); }};
};

TEST_F(I2CDDCCIDisplayBusTests, DisplaysFramebuffersAndBusesComeFromTheConnectors) {
    const std::uint32_t panel = idOf("card0-eDP-1");
    const std::uint32_t dell = idOf("card0-HDMI-A-1");
    const std::uint32_t unnamed = idOf("card0-DP-1");
    auto displays = bus.onlineDisplays();
    ASSERT_TRUE(displays);
    // DP-1 counts although it sent no EDID; DP-2 has nothing attached and is left out.
    ASSERT_EQ(displays->size(), 3u);
    auto dellDisplay = std::find_if(displays->begin(), displays->end(), [&](const auto& d) { return d.displayID == dell; });
    ASSERT_NE(dellDisplay, displays->end());
    // An EDID packs the three vendor letters in five bits each, with A as 1: DEL is 4, 5, 12, so 4
    // * 1024 + 5 * 32 + 12 = 4268, or 0x10AC.
    EXPECT_EQ(std::tuple(dellDisplay->vendorNumber, dellDisplay->modelNumber, dellDisplay->serialNumber,
                         dellDisplay->isOnline, dellDisplay->isActive, dellDisplay->isBuiltin),
              std::tuple(0x10ACu, 0xA0C4u, 77u, true, true, false));
    EXPECT_EQ(std::count_if(displays->begin(), displays->end(), [](const auto& d) { return d.isBuiltin; }), 1);

    auto framebuffers = bus.framebuffers();
    ASSERT_TRUE(framebuffers);
    for (const auto& framebuffer : *framebuffers) {
        if (framebuffer.registryID == dell) {
            EXPECT_EQ(framebuffer.displayInfo, (JSONObject{{"DisplayVendorID", 0x10AC},
                                                           {"DisplayProductID", 0xA0C4},
                                                           {"DisplaySerialNumber", 77}}));
        } else if (framebuffer.registryID == unnamed) {
            EXPECT_EQ(framebuffer.displayInfo, std::nullopt);  // it sent no EDID
        } else {
            EXPECT_EQ(framebuffer.registryID, panel);
        }
    }

    // Zero and nullopt differ: the panel is connected but has no I2C bus, while DP-2 has no
    // display to ask about.
    EXPECT_EQ(bus.i2cInterfaceCount(dell), 1);
    EXPECT_EQ(bus.i2cInterfaceCount(panel), 0);
    EXPECT_EQ(bus.i2cInterfaceCount(idOf("card0-DP-2")), std::nullopt);  // nothing attached
    auto hdmi = bus.i2cInterface(dell, 0);
    ASSERT_TRUE(hdmi);
    // The interface ID is the bus number plus one: i2c-7 is 8 here, and i2c-9 is 10 in the next
    // test.
    EXPECT_EQ(hdmi->registryID, 8u);
    EXPECT_EQ(hdmi->busType, JSONValue(1));
    EXPECT_EQ(bus.i2cInterface(unnamed, 0)->busType, JSONValue(2));  // DDC over DisplayPort
    EXPECT_EQ(bus.i2cInterface(dell, 1), std::nullopt);
}

TEST_F(I2CDDCCIDisplayBusTests, ARequestIsAWriteThenAReadAtTheSevenBitAddressAfterTheReplyDelay) {
    ASSERT_TRUE(bus.openInterface(8));
    const platform::DDCCII2CResult result = bus.sendRequest(8, luminanceRead());
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.reply, monitor.reply());
    // The request's 8-bit addresses carry the read/write bit at the bottom. Shifted right by one,
    // 0x6E and 0x6F both become 0x37, and the flag in each message tells the read from the write.
    EXPECT_EQ(monitor.messages, (std::vector<testing::FakeDDCCIMonitor::Message>{{0x37, false, {0x51, 0x82, 0x01, 0x10, 0xAC}},
                                                                    {0x37, true, result.reply}}));
    EXPECT_EQ(monitor.waits, std::vector<std::chrono::milliseconds>{I2CDDCCIDisplayBus::kReplyDelay});

    // A refused read still counts as sent, since the write went out, and shows up as result -1; a
    // refused write makes sent false.
    monitor.refusesReads = true;
    EXPECT_EQ(bus.sendRequest(8, luminanceRead()).sent, true);
    EXPECT_EQ(bus.sendRequest(8, luminanceRead()).result, -1);
    monitor.refusesWrites = true;
    EXPECT_FALSE(bus.sendRequest(8, luminanceRead()).sent);

    bus.closeInterface(8);
    // With the monitor answering again, the closed interface is the only cause left for a failure.
    monitor.refusesReads = monitor.refusesWrites = false;
    EXPECT_FALSE(bus.sendRequest(8, luminanceRead()).sent);  // closed
    EXPECT_FALSE(bus.openInterface(10));                      // /dev/i2c-9 does not exist
    EXPECT_EQ(bus.unavailableReason(10), std::nullopt);       // and may appear later
}

TEST_F(I2CDDCCIDisplayBusTests, AWriteIsOneTransferOfTheFrameFollowedByTheSettleDelay) {
    const Bytes frame{0x51, 0x84, 0x03, 0x10, 0x00, 0x46, 0xEE};
    EXPECT_FALSE(bus.sendWrite(8, 0x6E, frame));  // not open
    ASSERT_TRUE(bus.openInterface(8));
    EXPECT_TRUE(bus.sendWrite(8, 0x6E, frame));
    EXPECT_EQ(monitor.messages, (std::vector<testing::FakeDDCCIMonitor::Message>{{0x37, false, frame}}));
    EXPECT_EQ(monitor.waits, std::vector<std::chrono::milliseconds>{I2CDDCCIDisplayBus::kWriteSettleDelay});
    EXPECT_EQ(monitor.luminance, 0x46);
    monitor.refusesWrites = true;
    EXPECT_FALSE(bus.sendWrite(8, 0x6E, frame));
}

// Run in a child that is not root, so the device's permissions hold.
TEST_F(I2CDDCCIDisplayBusTests, ABusTheUserMayNotOpenIsReportedWithTheReasonAndNotTriedAgain) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(devices, std::filesystem::perms(0755));
    if (root) {
        // The child gives up root and later calls chmod on this file, which only the owner or root
        // may do.
        ASSERT_EQ(::chown((devices / "i2c-7").c_str(), kNobody, kNobody), 0);
    }
    std::filesystem::permissions(devices / "i2c-7", std::filesystem::perms::none);
    // Dropping root cannot be undone, hence the separate process. The child reports through exit
    // codes, a different one for each check, and leaves with _exit so that no destructor runs and
    // the temporary folder stays for the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and group ID go first: after setuid the process no longer has the privilege to
        // change them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(10);
        if (bus.openInterface(8)) ::_exit(11);
        auto reason = bus.unavailableReason(8);
        if (!reason || reason->find("i2c-7") == std::string::npos || reason->find("\"i2c\"") == std::string::npos) {
            ::_exit(12);
        }
        // Even once the device would open, the refused bus stays unavailable.
        if (::chmod((devices / "i2c-7").c_str(), 0666) != 0) ::_exit(13);
        if (bus.openInterface(8)) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal stops here; otherwise the status below tells which check failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zolvat
