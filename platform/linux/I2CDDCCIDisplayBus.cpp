/*
 * Carries DDC/CI messages over the kernel's I2C device nodes and describes DRM connectors in terms
 * of registry IDs. A display's ID doubles as its framebuffer's ID, and an interface's ID is the
 * DDC bus number plus one. A caller finds a display, asks i2cInterface for its interface and opens
 * that before sendRequest or sendWrite, which fail on an interface that is not open. The connector
 * queries read the DRM folder anew each time, while open descriptors and refusals are kept in
 * open_ and refused_ under lock_.
 */
#include "platform/linux/I2CDDCCIDisplayBus.hpp"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/linux/DRMConnectors.hpp"

namespace zolvat::platform {

namespace {

// The registry's bus kinds: plain I2C, or DDC carried over DisplayPort's auxiliary channel.
constexpr long long kI2CBusType = 1;
constexpr long long kDisplayPortBusType = 2;
// A plain send and a plain read is all this bus offers.
constexpr long long kSimpleTransactionTypes = 2;

std::optional<DRMConnector> connectorWithDisplay(const std::filesystem::path& drmFolder, std::uint64_t displayID) {
    for (auto& connector : readDRMConnectors(drmFolder)) {
        // The first connected match wins; a display that has been unplugged since its ID was
        // handed out gives nothing.
        if (connector.isConnected && connector.displayID == displayID) return std::move(connector);
    }
    return std::nullopt;
}

}  // namespace

I2CDDCCIDisplayBus::I2CDDCCIDisplayBus(std::filesystem::path drmFolder, std::filesystem::path deviceFolder,
                                       DeviceControl control, Wait wait)
    : drmFolder_(std::move(drmFolder)),
      deviceFolder_(std::move(deviceFolder)),
      control_(std::move(control)),
      wait_(std::move(wait)) {
    // An empty function stands for the real ioctl, and below for a real sleep; a caller that
    // passes its own takes the place of the device or the clock.
    if (!control_) control_ = [](int descriptor, unsigned long request, void* argument) {
        return ::ioctl(descriptor, request, argument);
    };
    if (!wait_) wait_ = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
}

std::optional<std::vector<DDCCIOnlineDisplay>> I2CDDCCIDisplayBus::onlineDisplays() const {
    std::vector<DDCCIOnlineDisplay> displays;
    for (const auto& connector : readDRMConnectors(drmFolder_)) {
        if (!connector.isConnected) continue;
        // A connected display without an identity is still listed, with the default numbers.
        const EDIDIdentity identity = connector.identity.value_or(EDIDIdentity{});
        displays.push_back({connector.displayID, identity.vendorNumber, identity.modelNumber, identity.serialNumber, true,
                            connector.isEnabled, connector.isBuiltin});
    }
    return displays;
}

std::optional<std::vector<DDCCIFramebufferService>> I2CDDCCIDisplayBus::framebuffers() const {
    std::vector<DDCCIFramebufferService> framebuffers;
    for (const auto& connector : readDRMConnectors(drmFolder_)) {
        if (!connector.isConnected) continue;
        // Unlike in onlineDisplays, a missing identity leaves this empty, so default numbers are
        // not presented as the display's own.
        std::optional<JSONObject> info;
        if (connector.identity) {
            info.emplace();
            info->set("DisplayVendorID", JSONValue(static_cast<long long>(connector.identity->vendorNumber)));
            info->set("DisplayProductID", JSONValue(static_cast<long long>(connector.identity->modelNumber)));
            info->set("DisplaySerialNumber", JSONValue(static_cast<long long>(connector.identity->serialNumber)));
        }
        framebuffers.push_back({connector.displayID, std::move(info)});
    }
    return framebuffers;
}

std::optional<std::int64_t> I2CDDCCIDisplayBus::i2cInterfaceCount(std::uint64_t framebufferRegistryID) const {
    auto connector = connectorWithDisplay(drmFolder_, framebufferRegistryID);
    if (!connector) return std::nullopt;
    // A connector has at most one DDC bus here. 0 means the display is connected but has no bus,
    // nothing means it was not found.
    return connector->ddcBusNumber ? 1 : 0;
}

std::optional<DDCCII2CInterfaceService> I2CDDCCIDisplayBus::i2cInterface(std::uint64_t framebufferRegistryID,
                                                                         std::uint32_t bus) const {
    // Index 0 is the only one, in keeping with the count above; another index gives nothing
    // without reading the connectors.
    auto connector = bus == 0 ? connectorWithDisplay(drmFolder_, framebufferRegistryID) : std::nullopt;
    if (!connector || !connector->ddcBusNumber) return std::nullopt;
    // Adding one keeps 0 free to mean no interface: bus 0 becomes 1 and bus 4 becomes 5.
    // openInterface takes the one off again to name the device, so 5 opens "i2c-4".
    return DDCCII2CInterfaceService{static_cast<std::uint64_t>(*connector->ddcBusNumber) + 1,
                                    JSONValue(connector->isDisplayPort ? kDisplayPortBusType : kI2CBusType),
                                    JSONValue(kSimpleTransactionTypes)};
}

bool I2CDDCCIDisplayBus::openInterface(std::uint64_t interfaceRegistryID) {
    // Taking one from an unsigned 0 would wrap around to a huge bus number.
    if (interfaceRegistryID == 0) return false;
    std::lock_guard guard(lock_);
    // Opening again keeps the one descriptor and counts nothing, so a single closeInterface ends
    // it for everyone using this object.
    if (open_.contains(interfaceRegistryID)) return true;
    // A refusal is remembered, so the device is not tried again and the advice is printed once per
    // interface.
    if (refused_.contains(interfaceRegistryID)) return false;
    const std::filesystem::path device = deviceFolder_ / ("i2c-" + std::to_string(interfaceRegistryID - 1));
    Files::FileDescriptor descriptor(::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (descriptor.isOpen()) {
        open_.emplace(interfaceRegistryID, std::move(descriptor));
        return true;
    }
    // Only a lack of permission is remembered. Other failures, such as a missing node, may pass,
    // so the next call tries again.
    if (errno == EACCES || errno == EPERM) {
        std::string reason = device.string() + " may not be opened by this user (" + std::strerror(errno) +
                             "). DDC/CI needs it: join the group \"i2c\" (sudo usermod -aG i2c $USER) and log in "
                             "again, or let the signed-in user open it with a udev rule such as "
                             "KERNEL==\"i2c-[0-9]*\", TAG+=\"uaccess\"";
        std::cerr << "Zolvat: " << reason << "\n";
        refused_.emplace(interfaceRegistryID, std::move(reason));
    }
    return false;
}

void I2CDDCCIDisplayBus::closeInterface(std::uint64_t interfaceRegistryID) {
    std::lock_guard guard(lock_);
    // An ID that is not open is ignored. A remembered refusal stays.
    open_.erase(interfaceRegistryID);
}

// Nothing is also the answer when opening failed for a reason other than permission.
std::optional<std::string> I2CDDCCIDisplayBus::unavailableReason(std::uint64_t interfaceRegistryID) const {
    std::lock_guard guard(lock_);
    auto found = refused_.find(interfaceRegistryID);
    if (found == refused_.end()) return std::nullopt;
    return found->second;
}

// Runs one message in one direction; when reading, the buffer's size says how many bytes to ask
// for. Callers must keep that size within 16 bits, since the cast would turn 65536 into 0.
bool I2CDDCCIDisplayBus::transfer(int descriptor, std::uint16_t address, bool read, Bytes& buffer) {
    i2c_msg message{};
    message.addr = address;
    message.flags = read ? I2C_M_RD : 0;
    message.len = static_cast<std::uint16_t>(buffer.size());
    message.buf = buffer.data();
    i2c_rdwr_ioctl_data transaction{&message, 1};
    return control_(descriptor, I2C_RDWR, &transaction) >= 0;
}

DDCCII2CResult I2CDDCCIDisplayBus::sendRequest(std::uint64_t interfaceRegistryID, const DDCCII2CRequest& request) {
    // Held through the delay as well, so no other transfer of this object comes between a request
    // and its reply. Transfers on other interfaces wait too.
    std::lock_guard guard(lock_);
    auto found = open_.find(interfaceRegistryID);
    if (found == open_.end() || request.sendBuffer.size() > UINT16_MAX || request.replyByteCount > UINT16_MAX) {
        return {false, -1, {}};
    }
    Bytes send = request.sendBuffer;
    // The registry's addresses are 8-bit (the write form); the kernel takes the 7-bit address.
    if (!transfer(found->second.get(), static_cast<std::uint16_t>(request.sendAddress >> 1), false, send)) {
        return {false, -1, {}};
    }
    // The display needs time to prepare its answer, so reading at once could find none ready.
    wait_(kReplyDelay);
    Bytes reply(request.replyByteCount);
    // The shift drops the direction bit, so 0x6F gives 0x37 just as 0x6E does; the direction
    // travels in the message's flags instead.
    if (!transfer(found->second.get(), static_cast<std::uint16_t>(request.replyAddress >> 1), true, reply)) {
        // The leading true says that the request went out and only the reading failed; the returns
        // above have false there because sending did not succeed.
        return {true, -1, {}};
    }
    return {true, 0, std::move(reply)};
}

bool I2CDDCCIDisplayBus::sendWrite(std::uint64_t interfaceRegistryID, std::uint32_t address, const Bytes& frame) {
    std::lock_guard guard(lock_);
    auto found = open_.find(interfaceRegistryID);
    if (found == open_.end() || frame.size() > UINT16_MAX) return false;
    // The kernel's message structure takes a pointer to writable bytes, so the constant frame is
    // copied first.
    Bytes send = frame;
    if (!transfer(found->second.get(), static_cast<std::uint16_t>(address >> 1), false, send)) return false;
    // Waiting with the lock held keeps this object's next transfer from reaching the display
    // before it has settled. A failed write returns without the delay.
    wait_(kWriteSettleDelay);
    return true;
}

}  // namespace zolvat::platform
