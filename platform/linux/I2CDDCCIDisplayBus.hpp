#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/Files.hpp"
#include "platform/DDCCIDisplayBus.hpp"

namespace zolvat::platform {

// DDC/CI over the I2C buses of the kernel's display connectors. Each connector with a display is
// an online display (its EDID identity, zero where it sent none) and, where it has an EDID, a
// framebuffer whose registry identifier is the display's identifier; a connector whose `ddc` link
// names /dev/i2c-N has that one bus as its interface (registry identifier N + 1). A request is a
// write of the send buffer to the display followed, after DDC/CI's reply delay, by a read of the
// reply, each one I2C_RDWR transfer; a write is the one transfer of its frame. A bus device the user may not open (it belongs to the group
// "i2c") is reported unavailable with the reason and never tried again: group membership only
// changes at the next login.
class I2CDDCCIDisplayBus final : public DDCCIDisplayBus {
public:
    // The ioctl the bus devices are driven through: the system's unless a test stands in.
    using DeviceControl = std::function<int(int descriptor, unsigned long request, void* argument)>;
    using Wait = std::function<void(std::chrono::milliseconds)>;

    // DDC/CI gives a display this long between a request and the read of its reply.
    static constexpr std::chrono::milliseconds kReplyDelay{40};
    // A display may ignore a command that follows a set request sooner than this.
    static constexpr std::chrono::milliseconds kWriteSettleDelay{50};

    I2CDDCCIDisplayBus(std::filesystem::path drmFolder, std::filesystem::path deviceFolder, DeviceControl control = {},
                       Wait wait = {});

    std::optional<std::vector<DDCCIOnlineDisplay>> onlineDisplays() const override;
    std::optional<std::vector<DDCCIFramebufferService>> framebuffers() const override;
    std::optional<std::int64_t> i2cInterfaceCount(std::uint64_t framebufferRegistryID) const override;
    std::optional<DDCCII2CInterfaceService> i2cInterface(std::uint64_t framebufferRegistryID,
                                                         std::uint32_t bus) const override;
    bool openInterface(std::uint64_t interfaceRegistryID) override;
    DDCCII2CResult sendRequest(std::uint64_t interfaceRegistryID, const DDCCII2CRequest& request) override;
    bool sendWrite(std::uint64_t interfaceRegistryID, std::uint32_t address, const Bytes& frame) override;
    void closeInterface(std::uint64_t interfaceRegistryID) override;

    std::optional<std::string> unavailableReason(std::uint64_t interfaceRegistryID) const override;

private:
    // The I2C_RDWR transfer of one message; false when the bus refuses it.
    bool transfer(int descriptor, std::uint16_t address, bool read, Bytes& buffer);

    std::filesystem::path drmFolder_;
    std::filesystem::path deviceFolder_;
    DeviceControl control_;
    Wait wait_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, Files::FileDescriptor> open_;
    std::map<std::uint64_t, std::string> refused_;
};

}  // namespace zolvat::platform
