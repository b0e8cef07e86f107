#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zolvat::platform {

struct OnlineDisplay {
    std::uint32_t displayID = 0;
    bool isBuiltin = false;
    bool operator==(const OnlineDisplay&) const = default;
};

// One mounted volume with the resource values that tell an external, browsable one apart.
struct MountedVolume {
    bool isHidden = false;
    // False when the volume's resource values cannot be read at all.
    bool resourceValuesReadable = true;
    // Nothing when that one value is unknown.
    std::optional<bool> isInternal;
    std::optional<bool> isBrowsable;
    bool operator==(const MountedVolume&) const = default;
};

// What is attached, for counting: the online displays, the hardware registry's services of a
// class, the mounted volumes. Each query can fail on its own.
class PeripheralInventory {
public:
    virtual ~PeripheralInventory() = default;

    // Nothing when the display list (its size or its identifiers) cannot be read.
    virtual std::optional<std::vector<OnlineDisplay>> onlineDisplays() const = 0;
    // The number of registry services of the class; nothing when the lookup fails.
    virtual std::optional<std::size_t> countMatchingServices(std::string_view serviceClass) const = 0;
    // Every mounted volume, hidden ones included; nothing when there is no volume list.
    virtual std::optional<std::vector<MountedVolume>> mountedVolumes() const = 0;
};

}  // namespace zolvat::platform
