#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Files.hpp"
#include "platform/PeripheralInventory.hpp"

namespace zolvat::platform {

class DescriptorWatch;

// One device as udev files it: enough to tell which registry class it stands for.
struct UdevDevice {
    std::string subsystem;
    std::string devtype;
    std::string sysname;
    bool operator==(const UdevDevice&) const = default;
};

// One line of a mountinfo file: the device's numbers and the folder of it that is mounted.
struct MountInfoEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    bool operator==(const MountInfoEntry&) const = default;
};

// What udev tells of a mounted block device (of the whole disk where the mount is a partition).
struct BlockDeviceFacts {
    bool removable = false;  // the disk's "removable" attribute
    std::string bus;         // ID_BUS: "usb", "ata", "nvme", ... or empty
    bool hiddenFromDesktop = false;  // UDISKS_IGNORE: file managers leave it out
};

// The attached peripherals of the real machine: USB devices and Thunderbolt ports as libudev
// enumerates them, the mounted volumes from a mountinfo file with each block device's udev
// properties. The online displays come from whoever reads the displays, so both agree. A source
// that cannot be read answers nothing, as a failed lookup does.
//
// A subsystem's devices are enumerated at its first count and from then on followed through the
// kernel's device events (added, moved, removed), heard on a thread that sleeps until one comes, so
// that a count at rest reads nothing. Without those events, or when some were lost, every count
// enumerates afresh. Volumes are read afresh at every query.
class UdevPeripheralInventory final : public PeripheralInventory {
public:
    using DisplaySource = std::function<std::optional<std::vector<OnlineDisplay>>()>;
    using BlockDeviceLookup = std::function<std::optional<BlockDeviceFacts>(unsigned major, unsigned minor)>;
    // A subsystem's devices by their device path ("/devices/pci0000:00/.../1-2"); nothing when
    // they cannot be enumerated.
    using DevicesBySubsystem = std::map<std::string, UdevDevice>;
    using SubsystemEnumeration = std::function<std::optional<DevicesBySubsystem>(const std::string& subsystem)>;

    // `deviceEvents` carries the kernel's uevent messages (by default the kernel's broadcast,
    // which anyone may hear; not open: none); `enumerate` is libudev's enumeration unless a test
    // gives its own.
    UdevPeripheralInventory(DisplaySource displays, std::filesystem::path mountInfoFile = "/proc/self/mountinfo",
                            Files::FileDescriptor deviceEvents = kernelDeviceEvents(),
                            SubsystemEnumeration enumerate = enumerateSubsystem);
    ~UdevPeripheralInventory() override;
    UdevPeripheralInventory(const UdevPeripheralInventory&) = delete;
    UdevPeripheralInventory& operator=(const UdevPeripheralInventory&) = delete;

    static Files::FileDescriptor kernelDeviceEvents();
    static std::optional<DevicesBySubsystem> enumerateSubsystem(const std::string& subsystem);

    std::optional<std::vector<OnlineDisplay>> onlineDisplays() const override;
    // "IOUSBHostDevice": attached USB devices (not the controllers' root hubs); "IOThunderboltPort":
    // the USB4/Thunderbolt ports. Any other class has no counterpart here and answers nothing.
    std::optional<std::size_t> countMatchingServices(std::string_view serviceClass) const override;
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override;

    // ---- The translation, on its own ----
    // The subsystem whose devices may stand for the class; nothing for an unknown class.
    static std::optional<std::string> subsystemOf(std::string_view serviceClass);
    static bool counts(std::string_view serviceClass, const UdevDevice& device);
    // Lines that are not mountinfo lines are skipped.
    static std::vector<MountInfoEntry> parseMountInfo(std::string_view text);
    // A mount of no block device (proc, tmpfs, a network share), of a folder inside a volume, or of
    // a device already listed is hidden; a device udev does not know has no readable values.
    static std::vector<MountedVolume> volumesFrom(const std::vector<MountInfoEntry>& mounts,
                                                  const BlockDeviceLookup& lookup);
    // udev's facts about the block device with those numbers; nothing when udev has none.
    static std::optional<BlockDeviceFacts> blockDeviceFacts(unsigned major, unsigned minor);

private:
    // On the watch's thread: applies the waiting events to the subsystems followed.
    void takeDeviceEvents();

    DisplaySource displays_;
    std::filesystem::path mountInfoFile_;
    Files::FileDescriptor deviceEvents_;
    SubsystemEnumeration enumerate_;
    mutable std::mutex lock_;
    // The subsystems enumerated so far, as the events since have changed them.
    mutable std::map<std::string, DevicesBySubsystem> followed_;
    std::unique_ptr<DescriptorWatch> eventWatch_;
};

}  // namespace zolvat::platform
