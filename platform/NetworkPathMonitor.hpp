#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/SerialQueue.hpp"

namespace zolvat::platform {

enum class NetworkInterfaceType { other, wifi, cellular, wiredEthernet, loopback };

struct NetworkPath {
    // The path can carry traffic.
    bool isSatisfied = false;
    // One entry per available interface; two Wi-Fi interfaces appear twice.
    std::vector<NetworkInterfaceType> availableInterfaceTypes;
    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path: reports it once after start and again at every change, on the queue
// given to start, until cancelled.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;
    virtual void start(SerialQueue& queue, UpdateHandler handler) = 0;
    // No update is handed to the queue once this returns; harmless when repeated.
    virtual void cancel() = 0;
};

// Makes path monitors; each one is started once.
class NetworkPathService {
public:
    virtual ~NetworkPathService() = default;
    virtual std::unique_ptr<NetworkPathMonitor> makePathMonitor() = 0;
};

}  // namespace zolvat::platform
