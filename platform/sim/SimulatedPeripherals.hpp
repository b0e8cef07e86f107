#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetworkPathMonitor.hpp"
#include "platform/PeripheralInventory.hpp"

namespace zolvat::platform {

// The simulated Mac's attached peripherals and network path. The online displays come from
// whoever simulates the displays, so both see the same screens. Safe to use from any thread.
class SimulatedPeripherals final : public PeripheralInventory, public NetworkPathService {
public:
    using DisplaySource = std::function<std::vector<OnlineDisplay>()>;

    enum class Failure { displayList, registryLookup, volumeList };

    // Starts with no USB devices or Thunderbolt ports, the internal system volume and a hidden
    // one, and a satisfied path over Wi-Fi.
    explicit SimulatedPeripherals(DisplaySource displays);
    ~SimulatedPeripherals() override;
    SimulatedPeripherals(const SimulatedPeripherals&) = delete;
    SimulatedPeripherals& operator=(const SimulatedPeripherals&) = delete;

    // ---- The simulated state ----
    void setServiceCount(std::string_view serviceClass, std::size_t count);
    void setVolumes(std::vector<MountedVolume> volumes);
    // Every running path monitor is told, on its queue.
    void setNetworkPath(NetworkPath path);
    void setFailing(Failure failure, bool failing);

    // ---- PeripheralInventory ----
    std::optional<std::vector<OnlineDisplay>> onlineDisplays() const override;
    std::optional<std::size_t> countMatchingServices(std::string_view serviceClass) const override;
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override;

    // ---- NetworkPathService ----
    std::unique_ptr<NetworkPathMonitor> makePathMonitor() override;

private:
    class PathMonitor;
    struct PathState;

    bool failing(Failure failure) const;

    DisplaySource displays_;
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> services_;
    std::vector<MountedVolume> volumes_;
    std::vector<Failure> failures_;
    std::shared_ptr<PathState> path_;
};

}  // namespace zolvat::platform
