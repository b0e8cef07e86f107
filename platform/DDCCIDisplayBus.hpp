#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/JSONValue.hpp"

namespace zolvat::platform {

// One display of the window server's online display list.
struct DDCCIOnlineDisplay {
    std::uint32_t displayID = 0;
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;
    bool isOnline = false;
    bool isActive = false;
    bool isBuiltin = false;
};

// A framebuffer service: its registry entry identifier (nullopt when it cannot be read) and its
// display information dictionary (nullopt when it has none).
struct DDCCIFramebufferService {
    std::optional<std::uint64_t> registryID;
    std::optional<JSONObject> displayInfo;
};

// An I2C interface of a framebuffer with its registry properties "IOI2CBusType" and
// "IOI2CTransactionTypes" as the registry holds them.
struct DDCCII2CInterfaceService {
    std::optional<std::uint64_t> registryID;
    std::optional<JSONValue> busType;
    std::optional<JSONValue> transactionTypes;
};

// One synchronous I2C request: a send followed by a reply read.
struct DDCCII2CRequest {
    std::uint32_t sendTransactionType = 0;
    std::uint32_t replyTransactionType = 0;
    std::uint32_t sendAddress = 0;
    std::uint32_t replyAddress = 0;
    std::uint8_t sendSubAddress = 0;
    std::uint8_t replySubAddress = 0;
    std::uint32_t minReplyDelay = 0;
    Bytes sendBuffer;
    std::size_t replyByteCount = 0;
};

struct DDCCII2CResult {
    bool sent = false;      // the send call itself succeeded
    int result = -1;        // the request's result; 0 is success
    Bytes reply;            // the bytes delivered; its size is the reported reply count
};

// The display list, the framebuffers and their I2C buses: the hardware the DDC/CI discovery looks
// at and the coordinators write through. Blocking; called from the caller's own queue.
class DDCCIDisplayBus {
public:
    virtual ~DDCCIDisplayBus() = default;

    // nullopt when the list cannot be read.
    virtual std::optional<std::vector<DDCCIOnlineDisplay>> onlineDisplays() const = 0;
    // nullopt when the lookup fails.
    virtual std::optional<std::vector<DDCCIFramebufferService>> framebuffers() const = 0;
    // nullopt when the count cannot be read.
    virtual std::optional<std::int64_t> i2cInterfaceCount(std::uint64_t framebufferRegistryID) const = 0;
    // nullopt when the bus has no interface.
    virtual std::optional<DDCCII2CInterfaceService> i2cInterface(std::uint64_t framebufferRegistryID, std::uint32_t bus) const = 0;
    // An open connection to the interface; false when it cannot be opened.
    virtual bool openInterface(std::uint64_t interfaceRegistryID) = 0;
    virtual DDCCII2CResult sendRequest(std::uint64_t interfaceRegistryID, const DDCCII2CRequest& request) = 0;
    // One write of `frame` to the 8-bit `address` over an open connection, with no reply to read (a
    // DDC/CI set request); true when the bus accepted it.
    virtual bool sendWrite(std::uint64_t interfaceRegistryID, std::uint32_t address, const Bytes& frame) = 0;
    virtual void closeInterface(std::uint64_t interfaceRegistryID) = 0;
    // Why the interface cannot be opened for good, in words for the person, with what to do about
    // it; nothing while it may be tried or when the bus does not know.
    virtual std::optional<std::string> unavailableReason(std::uint64_t) const { return std::nullopt; }
};

}  // namespace zolvat::platform
