// The registry classes and mounted volumes as udev and mountinfo give them: the translation from
// properties and mountinfo lines, and the real machine's devices as a smoke test.

#include "platform/linux/UdevPeripheralInventory.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::BlockDeviceFacts;
using platform::MountedVolume;
using platform::UdevDevice;
using platform::UdevPeripheralInventory;

// A macOS registry class name asked for, a Linux device given as subsystem, device type and system
// name, and whether that device counts towards the class.
struct ClassCase {
    const char* serviceClass;
    UdevDevice device;
    bool counts;
};

TEST(UdevPeripheralInventoryTests, CountsAttachedUSBDevicesAndThunderboltPortsOnly) {
    // The device type alone does not decide for USB: a root hub is a `usb_device` too, and its
    // name `usb1` tells it from attached devices such as `1-2` or, behind a hub, `3-1.4`. For
    // Thunderbolt the ports count, not the devices plugged into them.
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
        // The row is printed on failure, since the loop checks all rows at the same line.
        EXPECT_EQ(UdevPeripheralInventory::counts(entry.serviceClass, entry.device), entry.counts)
            << entry.serviceClass << " " << entry.device.subsystem << " " << entry.device.sysname;
    }
    UdevPeripheralInventory inventory({});
    EXPECT_EQ(inventory.countMatchingServices("IOPCIDevice"), std::nullopt);  // no counterpart: unavailable
}

// The real machine's buses: whatever is attached, the lookup itself works.
TEST(UdevPeripheralInventoryTests, EnumeratesTheMachinesDevices) {
    UdevPeripheralInventory inventory({});
    // What is attached varies by machine, so the test asks for a value, not a number: zero devices
    // is a good answer, `nullopt` is not.
    EXPECT_TRUE(inventory.countMatchingServices("IOUSBHostDevice").has_value());
    EXPECT_TRUE(inventory.countMatchingServices("IOThunderboltPort").has_value());
    auto volumes = inventory.mountedVolumes();
    ASSERT_TRUE(volumes.has_value());
    // A running Linux process has at least its root file system mounted.
    EXPECT_FALSE(volumes->empty());
}

// The kernel's device events, sent by the test over a socket pair in the broadcast's own format.
class DeviceEventsTests : public ::testing::Test {
protected:
    // A datagram pair keeps each send as one message, as the kernel's broadcast does, so no event
    // is split or joined with the next. The constructor throws because gtest's fatal assertions
    // cannot be used in one.
    DeviceEventsTests() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("no socket pair");
        events = Files::FileDescriptor(pair[0]);
        kernel = Files::FileDescriptor(pair[1]);
    }
    void send(const std::string& action, const std::string& devpath, const std::string& subsystem,
              const std::string& devtype, const std::string& oldDevpath = {}) {
        // A header `action@devpath`, then `KEY=value` fields, each ended by a NUL. The NULs are
        // added as characters because one inside a string literal would cut it short, and the
        // message is sent by its size for the same reason.
        std::string message = action + "@" + devpath + '\0' + "ACTION=" + action + '\0' + "DEVPATH=" + devpath + '\0' +
                              "SUBSYSTEM=" + subsystem + '\0' + "DEVTYPE=" + devtype + '\0' + "SEQNUM=7" + '\0';
        // Goes with a `move`: the path the device had before, by which its former entry can be
        // found.
        if (!oldDevpath.empty()) message += "DEVPATH_OLD=" + oldDevpath + '\0';
        ASSERT_EQ(::send(kernel.get(), message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
    }

    // The end the inventory reads, moved into it by the test that follows events; the test writes
    // to `kernel`.
    Files::FileDescriptor events;
    Files::FileDescriptor kernel;
    // Counts calls of `enumerate`, which shows whether a count was answered from what is kept.
    // Atomic, so it holds whichever thread the call comes from.
    std::atomic<int> enumerations{0};
    // Stands in for udev's lookup, with devices keyed by their device path. USB has a root hub and
    // one attached device, so the first count is 1. Other subsystems give an empty map rather than
    // `nullopt`: the lookup worked and found nothing, which counts as 0. It captures the fixture,
    // so the inventory must not outlive it.
    UdevPeripheralInventory::SubsystemEnumeration enumerate = [this](const std::string& subsystem) {
        ++enumerations;
        UdevPeripheralInventory::DevicesBySubsystem devices;
        if (subsystem == "usb") {
            devices["/devices/pci0000:00/0000:00:14.0/usb1"] = {"usb", "usb_device", "usb1"};
            devices["/devices/pci0000:00/0000:00:14.0/usb1/1-1"] = {"usb", "usb_device", "1-1"};
        }
        return std::optional(devices);
    };
};

TEST_F(DeviceEventsTests, ASubsystemIsEnumeratedOnceAndFollowedThroughTheKernelsEvents) {
    // The inventory takes over the reading end here; the fixture's `events` must not be used
    // afterwards.
    UdevPeripheralInventory inventory({}, "/proc/self/mountinfo", std::move(events), enumerate);
    EXPECT_EQ(inventory.countMatchingServices("IOUSBHostDevice"), 1u);
    EXPECT_EQ(inventory.countMatchingServices("IOUSBHostDevice"), 1u);
    EXPECT_EQ(enumerations, 1);

    const std::string hub = "/devices/pci0000:00/0000:00:14.0/usb1";
    send("add", hub + "/1-2", "usb", "usb_device");
    send("add", hub + "/1-2/1-2:1.0", "usb", "usb_interface");  // one function of it: no device of its own
    // Events are taken in their own time, so the test waits for the count: `1-1` from the
    // enumeration and `1-2` from the event make two.
    EXPECT_TRUE(testing::waitUntil([&] { return inventory.countMatchingServices("IOUSBHostDevice") == 2u; }));
    // The path matches an entry that came from the enumeration, not from an event, and leaves
    // `1-2` alone.
    send("remove", hub + "/1-1", "usb", "usb_device");
    EXPECT_TRUE(testing::waitUntil([&] { return inventory.countMatchingServices("IOUSBHostDevice") == 1u; }));
    // A device moved within the tree is counted once, at its new place (the add after it shows
    // when both have been taken).
    send("move", hub + "/1-3", "usb", "usb_device", hub + "/1-2");
    send("add", hub + "/1-4", "usb", "usb_device");
    EXPECT_TRUE(testing::waitUntil([&] { return inventory.countMatchingServices("IOUSBHostDevice") == 2u; }));
    // `1-3` and `1-4` remain. Had the move kept its old path, `1-2` would make it three.
    EXPECT_EQ(inventory.countMatchingServices("IOUSBHostDevice"), 2u);

    // Another subsystem is enumerated at its first count, and followed from there.
    EXPECT_EQ(inventory.countMatchingServices("IOThunderboltPort"), 0u);
    send("add", "/devices/pci0000:00/0000:00:0d.2/domain0/0-0/usb4_port1", "thunderbolt", "usb4_port");
    EXPECT_TRUE(testing::waitUntil([&] { return inventory.countMatchingServices("IOThunderboltPort") == 1u; }));
    // One for `usb` and one for `thunderbolt`, however often the waits above have counted.
    EXPECT_EQ(enumerations, 2);
}

TEST_F(DeviceEventsTests, WithoutEventsEveryCountEnumeratesAfresh) {
    // An empty descriptor means no events, so a kept list could go stale unnoticed; two counts
    // therefore cost two enumerations.
    UdevPeripheralInventory inventory({}, "/proc/self/mountinfo", Files::FileDescriptor(), enumerate);
    EXPECT_EQ(inventory.countMatchingServices("IOUSBHostDevice"), 1u);
    EXPECT_EQ(inventory.countMatchingServices("IOUSBHostDevice"), 1u);
    EXPECT_EQ(enumerations, 2);
}

TEST(UdevPeripheralInventoryTests, VolumesFromAMountinfoFile) {
    testing::TemporaryDirectory folder{"zolvat-mountinfo"};
    // The third field is the device's major and minor number, the fourth the folder of that file
    // system which is mounted. The stick, 8:17, appears three times: whole, as its `/photos`
    // folder, and whole again.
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
    // What udev would say of a device, by major and minor number. The stick is told by its `usb`
    // bus although its removable flag is false; the card is told by that flag although its bus is
    // empty.
    const std::map<std::pair<unsigned, unsigned>, BlockDeviceFacts> udev{
        {{259, 2}, {false, "nvme", false}},
        {{8, 17}, {false, "usb", false}},   // a USB disk that calls itself fixed
        {{8, 33}, {true, "", false}},       // a card reader's removable medium
        {{259, 3}, {false, "nvme", true}},  // left out of file managers
    };
    // Gives `nullopt` for 0:21, 0:5 and 7:4 alike. Major number 0 marks file systems without a
    // block device, which come out as hidden, while the unknown loop device does not.
    auto lookup = [&](unsigned major, unsigned minor) -> std::optional<BlockDeviceFacts> {
        auto found = udev.find({major, minor});
        if (found == udev.end()) return std::nullopt;
        return found->second;
    };

    const auto mounts = UdevPeripheralInventory::parseMountInfo(testing::readTextFile(folder / "mountinfo"));
    // Eleven lines go in; the one without fields and the one whose device number is `x:y` are
    // passed over without spoiling the rest.
    ASSERT_EQ(mounts.size(), 9u);
    // The path kept is the folder within the device, not the mount point `/home/user/photos`: it
    // is what tells a partial mount from a whole one.
    EXPECT_EQ(mounts[4], (platform::MountInfoEntry{8, 17, "/photos"}));

    const MountedVolume hidden{true, true, std::nullopt, std::nullopt};
    // In the order of the mounts, with one entry for each: hidden mounts are marked, not dropped.
    // For 8:17 the first whole mount stands for the stick and the later two are hidden.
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
    // A mount table that cannot be read gives `nullopt`, not an empty list, so it is not taken for
    // a machine without volumes.
    EXPECT_EQ(missing.mountedVolumes(), std::nullopt);
}

TEST(UdevPeripheralInventoryTests, OnlineDisplaysComeFromTheDisplaySource) {
    // The source's list comes back with its order and flags unchanged. An inventory made with an
    // empty source, as in the last check, answers `nullopt` instead.
    UdevPeripheralInventory inventory([] {
        return std::optional<std::vector<platform::OnlineDisplay>>({{1, true}, {2, false}});
    });
    EXPECT_EQ(inventory.onlineDisplays(), (std::vector<platform::OnlineDisplay>{{1, true}, {2, false}}));
    EXPECT_EQ(UdevPeripheralInventory({}).onlineDisplays(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
