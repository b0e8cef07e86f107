/*
 * Counts attached devices by service class and lists mounted volumes, using libudev, kernel
 * uevents and a mountinfo file. A class maps to a udev subsystem; the first count enumerates that
 * subsystem into followed_, and takeDeviceEvents then keeps the map current, so later counts only
 * look at memory. Counting and event handling run on different threads and share followed_ under
 * lock_. Volumes take a path of their own that keeps no state: the mountinfo text becomes device
 * numbers, and udev is asked about each device's first whole mount.
 */
#include "platform/linux/UdevPeripheralInventory.hpp"

#include <libudev.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/NetlinkSocket.hpp"

namespace zolvat::platform {

namespace {

// A row ties a class to both a subsystem and a devtype, because one subsystem holds several kinds
// of device. The subsystem alone decides what is enumerated; the devtype is applied when counting.
struct ServiceClassMatch {
    std::string_view serviceClass;
    std::string_view subsystem;
    std::string_view devtype;
};

constexpr ServiceClassMatch kServiceClasses[] = {
    {"IOUSBHostDevice", "usb", "usb_device"},
    {"IOThunderboltPort", "thunderbolt", "usb4_port"},
};

// The pointer leads into the constant table, so it stays valid; null means the class is unknown.
const ServiceClassMatch* matchFor(std::string_view serviceClass) {
    for (const ServiceClassMatch& match : kServiceClasses) {
        if (match.serviceClass == serviceClass) return &match;
    }
    return nullptr;
}

// Buses that only reach outside the machine.
constexpr std::string_view kExternalBuses[] = {"usb", "ieee1394"};

// One deleter serves the three libudev handle types by overload; each call gives back one
// reference.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <class T>
using UdevPointer = std::unique_ptr<T, UdevDeleter>;

// libudev returns null for an absent property or attribute, and a std::string must not be built
// from null.
std::string udevText(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// The whole field has to be a number: "98" passes, while "98x", an empty field or a value too
// large for unsigned fails. On failure `number` may already be changed, so the caller must drop
// it.
bool parseNumber(std::string_view field, unsigned& number) {
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
    return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

UdevPeripheralInventory::UdevPeripheralInventory(DisplaySource displays, std::filesystem::path mountInfoFile,
                                                 Files::FileDescriptor deviceEvents, SubsystemEnumeration enumerate)
    : displays_(std::move(displays)),
      mountInfoFile_(std::move(mountInfoFile)),
      deviceEvents_(std::move(deviceEvents)),
      enumerate_(std::move(enumerate)) {
    // Started last, when the members its callback uses are in place, since events may arrive on
    // the watch's thread at once. Without an open descriptor eventWatch_ stays null, and
    // countMatchingServices then stores nothing.
    if (deviceEvents_.isOpen()) eventWatch_ = std::make_unique<DescriptorWatch>(deviceEvents_.get(), [this] { takeDeviceEvents(); });
}

UdevPeripheralInventory::~UdevPeripheralInventory() {
    // Ends the callbacks before the lock, the map and the descriptor they use are destroyed.
    if (eventWatch_) eventWatch_->stop();
}

std::optional<std::vector<OnlineDisplay>> UdevPeripheralInventory::onlineDisplays() const {
    // Calling an empty std::function would throw, so a missing source is answered as unknown.
    if (!displays_) return std::nullopt;
    return displays_();
}

// ---- Registry classes ----

std::optional<std::string> UdevPeripheralInventory::subsystemOf(std::string_view serviceClass) {
    const ServiceClassMatch* match = matchFor(serviceClass);
    if (match == nullptr) return std::nullopt;
    return std::string(match->subsystem);
}

// For "IOUSBHostDevice", a usb_device named "1-2" counts; its interface "1-2:1.0" has another
// devtype and does not, nor does the root hub "usb1".
bool UdevPeripheralInventory::counts(std::string_view serviceClass, const UdevDevice& device) {
    const ServiceClassMatch* match = matchFor(serviceClass);
    if (match == nullptr || device.subsystem != match->subsystem || device.devtype != match->devtype) return false;
    // Each controller's root hub (usb1, usb2, ...) is the machine's own, present with nothing attached.
    return !(match->subsystem == "usb" && device.sysname.starts_with("usb"));
}

std::optional<std::size_t> UdevPeripheralInventory::countMatchingServices(std::string_view serviceClass) const {
    std::optional<std::string> subsystem = subsystemOf(serviceClass);
    if (!subsystem) return std::nullopt;
    // Held until the count is done, because `devices` may point into followed_, which the event
    // thread changes.
    std::lock_guard guard(lock_);
    // Owns the enumeration when it is not stored, so it must outlive the counting below.
    std::optional<DevicesBySubsystem> enumerated;
    const DevicesBySubsystem* devices = nullptr;
    if (auto followed = followed_.find(*subsystem); followed != followed_.end()) {
        devices = &followed->second;
    } else {
        // Under the lock, so that events that come meanwhile are applied after it, in order.
        enumerated = enumerate_(*subsystem);
        // A failure is not stored, so the next count tries again.
        if (!enumerated) return std::nullopt;
        // Stored only if a watch will keep it current; without one the map would go stale, so it
        // serves this count alone.
        devices = eventWatch_ ? &(followed_[*subsystem] = std::move(*enumerated)) : &*enumerated;
    }
    return static_cast<std::size_t>(std::count_if(devices->begin(), devices->end(), [&](const auto& device) {
        return counts(serviceClass, device.second);
    }));
}

// Builds its own udev context on each call and so shares no state with other calls. Any failure
// before the list is ready gives no answer, which differs from an empty map: that means the
// subsystem has no devices.
std::optional<UdevPeripheralInventory::DevicesBySubsystem> UdevPeripheralInventory::enumerateSubsystem(
    const std::string& subsystem) {
    UdevPointer<udev> context(udev_new());
    if (!context) return std::nullopt;
    UdevPointer<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), subsystem.c_str()) < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return std::nullopt;
    }
    DevicesBySubsystem devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        UdevPointer<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;  // gone since the scan
        // The devpath leaves out the sysfs mount point, the same form as DEVPATH in the kernel's
        // events, so an event finds the entry made here.
        devices[udevText(udev_device_get_devpath(device.get()))] =
            UdevDevice{udevText(udev_device_get_subsystem(device.get())), udevText(udev_device_get_devtype(device.get())),
                       udevText(udev_device_get_sysname(device.get()))};
    }
    return devices;
}

// ---- Device events ----

Files::FileDescriptor UdevPeripheralInventory::kernelDeviceEvents() {
    // takeDeviceEvents needs the kernel's own NUL-separated text; the messages udev's daemon
    // passes on have a binary header in front.
    return openNetlinkSocket(NETLINK_KOBJECT_UEVENT, kKernelUeventGroup);
}

// Drains the socket and applies each message to the map of its subsystem. The lock is held
// throughout, so a count cannot see a move half applied.
void UdevPeripheralInventory::takeDeviceEvents() {
    std::array<char, 8192> buffer;
    std::lock_guard guard(lock_);
    for (;;) {
        // Must not block: the loop ends when nothing is waiting, and blocking here would keep
        // lock_ from every count.
        const ssize_t length = ::recv(deviceEvents_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length < 0 && errno == ENOBUFS) {
            // Events were lost: whatever is followed is enumerated afresh at its next count.
            followed_.clear();
            // Messages may still be queued after the loss is reported; with nothing followed, they
            // are read and dropped below.
            continue;
        }
        if (length <= 0) return;
        // "action@devpath\0ACTION=add\0DEVPATH=...\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0..."
        std::map<std::string_view, std::string_view> fields;
        // The fields are views into the buffer, valid only until the next recv, so whatever is
        // kept is copied into strings.
        std::string_view message(buffer.data(), static_cast<std::size_t>(length));
        // Starting at the first NUL skips the "action@devpath" heading. In "add@/x\0ACTION=add\0"
        // start is 6 and end is 17, so the field is the 10 characters from 7 on.
        for (std::size_t start = message.find('\0'); start != std::string_view::npos && start + 1 < message.size();) {
            const std::size_t end = message.find('\0', start + 1);
            const std::string_view field = message.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
            if (const std::size_t equals = field.find('='); equals != std::string_view::npos) {
                fields.emplace(field.substr(0, equals), field.substr(equals + 1));
            }
            start = end;
        }
        // A missing key reads as an empty view. No followed subsystem has an empty name, so a
        // message without SUBSYSTEM is ignored.
        auto followed = followed_.find(std::string(fields["SUBSYSTEM"]));
        const std::string_view devpath = fields["DEVPATH"];
        if (followed == followed_.end() || devpath.empty()) continue;
        DevicesBySubsystem& devices = followed->second;
        const std::string_view action = fields["ACTION"];
        // Only the old path goes here; the branch below then stores the device under its new one.
        if (action == "move") devices.erase(std::string(fields["DEVPATH_OLD"]));
        if (action == "remove") {
            devices.erase(std::string(devpath));
        } else {
            // Every action but "remove" writes the entry. Repeating an event that the enumeration
            // already reflected just replaces the entry under the same path. The name is what
            // follows the last slash: ".../usb1/1-2" gives "1-2".
            devices[std::string(devpath)] = UdevDevice{std::string(fields["SUBSYSTEM"]), std::string(fields["DEVTYPE"]),
                                                       std::string(devpath.substr(devpath.rfind('/') + 1))};
        }
    }
}

// ---- Volumes ----

std::vector<MountInfoEntry> UdevPeripheralInventory::parseMountInfo(std::string_view text) {
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw": the third field
    // is major:minor, the fourth the folder of the device that is mounted.
    std::vector<MountInfoEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mountID, parentID, numbers, root;
        // Only the first four fields are needed; a line with fewer is dropped.
        if (!(fields >> mountID >> parentID >> numbers >> root)) continue;
        const auto colon = numbers.find(':');
        MountInfoEntry entry;
        if (colon == std::string::npos || !parseNumber(std::string_view(numbers).substr(0, colon), entry.major) ||
            !parseNumber(std::string_view(numbers).substr(colon + 1), entry.minor)) {
            continue;
        }
        entry.root = std::move(root);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Gives one result per mount, in the same order, hidden ones included. With 8:1 mounted whole
// twice and then 0:22, the first is looked up and the other two are hidden.
std::vector<MountedVolume> UdevPeripheralInventory::volumesFrom(const std::vector<MountInfoEntry>& mounts,
                                                                const BlockDeviceLookup& lookup) {
    std::vector<MountedVolume> volumes;
    // A device is entered only after the other two tests pass, so mounting its folder "/home"
    // first does not use up its place: a later mount of its root "/" is still listed.
    std::set<std::pair<unsigned, unsigned>> listed;
    for (const MountInfoEntry& mount : mounts) {
        // Major 0 is the kernel's number for mounts without a block device.
        const bool isVolume = mount.major != 0 && mount.root == "/" && listed.emplace(mount.major, mount.minor).second;
        if (!isVolume) {
            volumes.push_back({.isHidden = true, .resourceValuesReadable = true, .isInternal = {}, .isBrowsable = {}});
            continue;
        }
        std::optional<BlockDeviceFacts> facts = lookup(mount.major, mount.minor);
        if (!facts) {
            volumes.push_back({.isHidden = false, .resourceValuesReadable = false, .isInternal = {}, .isBrowsable = {}});
            continue;
        }
        // Either sign makes a volume external: a disk on "usb" is external even if its removable
        // attribute is 0. An empty bus name counts as internal.
        const bool externalBus = std::find(std::begin(kExternalBuses), std::end(kExternalBuses), facts->bus) !=
                                 std::end(kExternalBuses);
        volumes.push_back({.isHidden = false,
                           .resourceValuesReadable = true,
                           .isInternal = !(facts->removable || externalBus),
                           .isBrowsable = !facts->hiddenFromDesktop});
    }
    return volumes;
}

std::optional<BlockDeviceFacts> UdevPeripheralInventory::blockDeviceFacts(unsigned major, unsigned minor) {
    UdevPointer<udev> context(udev_new());
    if (!context) return std::nullopt;
    UdevPointer<udev_device> device(udev_device_new_from_devnum(context.get(), 'b', makedev(major, minor)));
    if (!device) return std::nullopt;
    // A partition's removable attribute is its disk's; the parent is owned by the child.
    udev_device* disk = device.get();
    if (udevText(udev_device_get_devtype(disk)) == "partition") {
        // If no parent disk is found, the partition itself is asked, and an absent attribute then
        // reads as not removable.
        if (udev_device* parent = udev_device_get_parent_with_subsystem_devtype(disk, "block", "disk")) disk = parent;
    }
    BlockDeviceFacts facts;
    facts.removable = udevText(udev_device_get_sysattr_value(disk, "removable")) == "1";
    // The bus and the ignore flag are read from the mounted device itself, not from its disk.
    facts.bus = udevText(udev_device_get_property_value(device.get(), "ID_BUS"));
    facts.hiddenFromDesktop = udevText(udev_device_get_property_value(device.get(), "UDISKS_IGNORE")) == "1";
    return facts;
}

// A file that cannot be opened or read gives no answer, whereas an empty one gives an empty list.
std::optional<std::vector<MountedVolume>> UdevPeripheralInventory::mountedVolumes() const {
    std::ifstream file(mountInfoFile_);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return volumesFrom(parseMountInfo(contents.str()), &UdevPeripheralInventory::blockDeviceFacts);
}

}  // namespace zolvat::platform
