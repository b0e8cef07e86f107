// The registry classes and mounted volumes as udev and mountinfo give them: the translation from
// properties and mountinfo lines, and the real machine's devices as a smoke test.

#include "platform/linux/UdevPeripheralInventory.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using platform::BlockDeviceFacts;
using platform::MountedVolume;
using platform::UdevDevice;
using platform::UdevPeripheralInventory;

struct ClassCase {
    const char* serviceClass;
    UdevDevice device;
    bool counts;
};

TEST(UdevPeripheralInventoryTests, CountsAttachedUSBDevicesAndThunderboltPortsOnly) {
    const ClassCase cases[] = {
        {"IOUSBHostDevice", {"usb", "usb_device", "1-2"}, true},
        {"IOUSBHostDevice", {"usb", "usb_device", "3-1.4"}, true},
        {"IOUSBHostDevice", {"usb", "usb_device", "usb1"}, false},      // a controller's root hub
        {"IOUSBHostDevice", {"usb", "usb_interface", "1-2:1.0"}, false},  // one function of a device
        {"IOUSBHostDevice", {"input", "", "input5"}, false},
        {"IOThunderboltPort", {"thunderbolt", "usb4_port", "0-0:1.1"}, true},
        {"IOThunderboltPort", {"thunderbolt", "thunderbolt_device", "0-1"}, false},
        {"IOThunderboltPort", {"usb", "usb_device", "1-2"}, false},
        {"IOPCIDevice", {"pci", "", "0000:00:02.0"}, false},
    };
    for (const ClassCase& entry : cases) {
        EXPECT_EQ(UdevPeripheralInventory::counts(entry.serviceClass, entry.device), entry.counts)
            << entry.serviceClass << " " << entry.device.subsystem << " " << entry.device.sysname;
    }
    UdevPeripheralInventory inventory({});
    EXPECT_EQ(inventory.countMatchingServices("IOPCIDevice"), std::nullopt);  // no counterpart: unavailable
}

// The real machine's buses: whatever is attached, the lookup itself works.
TEST(UdevPeripheralInventoryTests, EnumeratesTheMachinesDevices) {
    UdevPeripheralInventory inventory({});
    EXPECT_TRUE(inventory.countMatchingServices("IOUSBHostDevice").has_value());
    EXPECT_TRUE(inventory.countMatchingServices("IOThunderboltPort").has_value());
    auto volumes = inventory.mountedVolumes();
    ASSERT_TRUE(volumes.has_value());
    EXPECT_FALSE(volumes->empty());
}

TEST(UdevPeripheralInventoryTests, VolumesFromAMountinfoFile) {
    testing::TemporaryDirectory folder{"zolvat-mountinfo"};
    testing::writeTextFile(folder / "mountinfo",
                           "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                           "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
                           "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8g\n"
                           "30 22 8:17 / /media/user/STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
                           "31 22 8:17 /photos /home/user/photos rw shared:40 - vfat /dev/sdb1 rw\n"
                           "32 22 8:17 / /mnt/again rw shared:40 - vfat /dev/sdb1 rw\n"
                           "33 22 8:33 / /media/user/CARD rw shared:41 - exfat /dev/sdc1 rw\n"
                           "34 22 259:3 / /boot/efi rw shared:42 - vfat /dev/nvme0n1p1 rw\n"
                           "35 22 7:4 / /snap/core/1 ro shared:43 - squashfs /dev/loop4 ro\n"
                           "not a mountinfo line\n"
                           "36 22 x:y / /broken rw - ext4 /dev/x rw\n");
    const std::map<std::pair<unsigned, unsigned>, BlockDeviceFacts> udev{
        {{259, 2}, {false, "nvme", false}},
        {{8, 17}, {false, "usb", false}},   // a USB disk that calls itself fixed
        {{8, 33}, {true, "", false}},       // a card reader's removable medium
        {{259, 3}, {false, "nvme", true}},  // left out of file managers
    };
    auto lookup = [&](unsigned major, unsigned minor) -> std::optional<BlockDeviceFacts> {
        auto found = udev.find({major, minor});
        if (found == udev.end()) return std::nullopt;
        return found->second;
    };

    const auto mounts = UdevPeripheralInventory::parseMountInfo(testing::readTextFile(folder / "mountinfo"));
    ASSERT_EQ(mounts.size(), 9u);
    EXPECT_EQ(mounts[4], (platform::MountInfoEntry{8, 17, "/photos"}));

    const MountedVolume hidden{true, true, std::nullopt, std::nullopt};
    const std::vector<MountedVolume> expected{
        {false, true, true, true},                  // the system disk
        hidden,                                     // proc
        hidden,                                     // devtmpfs
        {false, true, false, true},                 // the USB stick
        hidden,                                     // a folder of the stick mounted elsewhere
        hidden,                                     // the stick mounted a second time
        {false, true, false, true},                 // the memory card
        {false, true, true, false},                 // the EFI partition
        {false, false, std::nullopt, std::nullopt},  // a device udev does not know
    };
    EXPECT_EQ(UdevPeripheralInventory::volumesFrom(mounts, lookup), expected);

    UdevPeripheralInventory missing({}, folder / "no-mountinfo");
    EXPECT_EQ(missing.mountedVolumes(), std::nullopt);
}

TEST(UdevPeripheralInventoryTests, OnlineDisplaysComeFromTheDisplaySource) {
    UdevPeripheralInventory inventory([] {
        return std::optional<std::vector<platform::OnlineDisplay>>({{1, true}, {2, false}});
    });
    EXPECT_EQ(inventory.onlineDisplays(), (std::vector<platform::OnlineDisplay>{{1, true}, {2, false}}));
    EXPECT_EQ(UdevPeripheralInventory({}).onlineDisplays(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
