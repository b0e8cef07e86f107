/*
 * Plays external monitors on a DDC/CI bus: the discovery calls list displays, framebuffers and I2C
 * interfaces, and the transfer calls answer luminance reads and apply luminance writes. The
 * display identifier from connect is the key throughout, since framebuffer and interface
 * identifiers are that number plus a fixed offset, recomputed per monitor until one matches. The
 * monitor table and both logs share one mutex, which is not held during calls into the simulated
 * Mac.
 */
#include "platform/sim/SimulatedDDCCIBus.hpp"

namespace zolvat::platform {

SimulatedDDCCIBus::SimulatedDDCCIBus(SimulatedMac& mac) : mac_(mac) {}

std::uint32_t SimulatedDDCCIBus::connect(Monitor monitor) {
    const std::uint32_t id = mac_.connectExternalDisplay();
    // Locked only after the display is connected, because connecting posts a notification whose
    // observers may query this bus, and the mutex is not recursive.
    std::lock_guard lock(mutex_);
    monitors_[id] = monitor;
    return id;
}

void SimulatedDDCCIBus::disconnect(std::uint32_t displayID) {
    {
        // The inner scope frees the lock before the Mac posts its notification; the monitor has
        // left the table by then, so observers no longer find its framebuffer.
        std::lock_guard lock(mutex_);
        monitors_.erase(displayID);
    }
    mac_.disconnectExternalDisplay(displayID);
}

void SimulatedDDCCIBus::setLuminance(std::uint32_t displayID, std::uint16_t luminance) {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for an unconnected display. The value is not checked against the
    // maximum, unlike one arriving through sendWrite.
    monitors_.at(displayID).luminance = luminance;
}

std::vector<DDCCII2CRequest> SimulatedDDCCIBus::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Bytes> SimulatedDDCCIBus::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::uint16_t SimulatedDDCCIBus::luminance(std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    return monitors_.at(displayID).luminance;
}

std::optional<std::uint16_t> SimulatedDDCCIBus::luminanceSetValue(const Bytes& frame) {
    // Host address, length 4, "set VCP feature", luminance, value high and low, checksum.
    if (frame.size() != 7 || frame[0] != 0x51 || frame[1] != 0x84 || frame[2] != 0x03 || frame[3] != 0x10) return std::nullopt;
    // The checksum starts from the destination address 0x6E, which is not in the frame, and XORs
    // every byte but the last. A set to 50 is 51 84 03 10 00 32 with checksum 9A.
    std::uint8_t checksum = 0x6E;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) checksum ^= frame[i];
    if (checksum != frame[6]) return std::nullopt;
    return static_cast<std::uint16_t>((frame[4] << 8) | frame[5]);
}

std::optional<std::vector<DDCCIOnlineDisplay>> SimulatedDDCCIBus::onlineDisplays() const {
    std::vector<DDCCIOnlineDisplay> list;
    for (const auto& display : mac_.displays()) {
        DDCCIOnlineDisplay entry{.displayID = display.displayID,
                                 .vendorNumber = 0x0610,
                                 .modelNumber = 0xA050,
                                 .serialNumber = 0,
                                 .isOnline = true,
                                 .isActive = true,
                                 .isBuiltin = display.isBuiltin};
        std::lock_guard lock(mutex_);
        // Displays missing from the table, such as the built-in one, keep the default numbers
        // above.
        if (auto found = monitors_.find(display.displayID); found != monitors_.end()) {
            entry.vendorNumber = found->second.vendor;
            entry.modelNumber = found->second.product;
            entry.serialNumber = found->second.serial;
        }
        list.push_back(entry);
    }
    return list;
}

std::optional<std::vector<DDCCIFramebufferService>> SimulatedDDCCIBus::framebuffers() const {
    std::lock_guard lock(mutex_);
    std::vector<DDCCIFramebufferService> list;
    for (const auto& [id, monitor] : monitors_) {
        JSONObject info;
        info.set("DisplayVendorID", JSONValue(static_cast<long long>(monitor.vendor)));
        info.set("DisplayProductID", JSONValue(static_cast<long long>(monitor.product)));
        info.set("DisplaySerialNumber", JSONValue(static_cast<long long>(monitor.serial)));
        list.push_back({framebufferID(id), info});
    }
    return list;
}

std::optional<std::int64_t> SimulatedDDCCIBus::i2cInterfaceCount(std::uint64_t) const { return 1; }

std::optional<DDCCII2CInterfaceService> SimulatedDDCCIBus::i2cInterface(std::uint64_t framebufferRegistryID, std::uint32_t bus) const {
    if (bus != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [id, monitor] : monitors_) {
        if (framebufferID(id) == framebufferRegistryID) {
            return DDCCII2CInterfaceService{interfaceID(id), JSONValue(1LL), JSONValue(static_cast<long long>(2 | 4))};
        }
    }
    return std::nullopt;
}

bool SimulatedDDCCIBus::openInterface(std::uint64_t interfaceRegistryID) {
    return !unavailableReason(interfaceRegistryID);
}

void SimulatedDDCCIBus::closeInterface(std::uint64_t) {}

// An identifier that matches no monitor also gives no reason, so openInterface accepts it and the
// transfer calls then report the failure.
std::optional<std::string> SimulatedDDCCIBus::unavailableReason(std::uint64_t interfaceRegistryID) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, monitor] : monitors_) {
        if (interfaceID(id) == interfaceRegistryID) return monitor.openRefusal;
    }
    return std::nullopt;
}

DDCCII2CResult SimulatedDDCCIBus::sendRequest(std::uint64_t interfaceRegistryID, const DDCCII2CRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    for (const auto& [id, monitor] : monitors_) {
        if (interfaceID(id) != interfaceRegistryID) continue;
        if (!monitor.answers) return DDCCII2CResult{true, 1, {}};
        // The request's content is not examined: the reply is a luminance report, high bytes
        // first. With maximum 100 and luminance 50 its checksum, started from 0x50, is F2.
        Bytes reply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00,
                    static_cast<std::uint8_t>(monitor.maximum >> 8), static_cast<std::uint8_t>(monitor.maximum & 0xFF),
                    static_cast<std::uint8_t>(monitor.luminance >> 8), static_cast<std::uint8_t>(monitor.luminance & 0xFF)};
        std::uint8_t checksum = 0x50;
        for (std::uint8_t byte : reply) checksum ^= byte;
        reply.push_back(checksum);
        return DDCCII2CResult{true, 0, reply};
    }
    return DDCCII2CResult{false, -1, {}};
}

bool SimulatedDDCCIBus::sendWrite(std::uint64_t interfaceRegistryID, std::uint32_t address, const Bytes& frame) {
    std::lock_guard lock(mutex_);
    writes_.push_back(frame);
    for (auto& [id, monitor] : monitors_) {
        if (interfaceID(id) != interfaceRegistryID) continue;
        if (!monitor.acceptsWrites || address != 0x6E) return false;
        std::optional<std::uint16_t> value = luminanceSetValue(frame);
        // A malformed or too large value still counts as delivered: with maximum 100, a set to 101
        // returns true and changes nothing.
        if (value && *value <= monitor.maximum) monitor.luminance = *value;
        return true;
    }
    return false;
}

}  // namespace zolvat::platform
