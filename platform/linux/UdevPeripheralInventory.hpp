#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PeripheralInventory.hpp"

namespace zolvat::platform {

// One device as udev files it: enough to tell which registry class it stands for.
struct UdevDevice {
    std::string subsystem;
    std::string devtype;
    std::string sysname;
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

// The attached peripherals of the real machine: USB devices and Thunderbolt ports enumerated
// through libudev, the mounted volumes from a mountinfo file with each block device's udev
// properties. The online displays come from whoever reads the displays, so both agree. Every
// query reads afresh; a source that cannot be read answers nothing, as a failed lookup does.
class UdevPeripheralInventory final : public PeripheralInventory {
public:
    using DisplaySource = std::function<std::optional<std::vector<OnlineDisplay>>()>;
    using BlockDeviceLookup = std::function<std::optional<BlockDeviceFacts>(unsigned major, unsigned minor)>;

    UdevPeripheralInventory(DisplaySource displays, std::filesystem::path mountInfoFile = "/proc/self/mountinfo");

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
    DisplaySource displays_;
    std::filesystem::path mountInfoFile_;
};

}  // namespace zolvat::platform
