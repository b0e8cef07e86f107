#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/DisplayParameterService.hpp"
#include "platform/sim/SimulatedMac.hpp"

namespace zolvat::platform {

// The brightness parameter of the simulated Mac's built-in panel, present while the lid is open,
// with switches for the failures a real panel shows.
class SimulatedDisplayParameters final : public DisplayParameterService {
public:
    static constexpr std::uint64_t kBuiltinRegistryID = 0x100000501;

    explicit SimulatedDisplayParameters(SimulatedMac& mac);

    std::optional<std::vector<std::uint64_t>> displayConnectionIDs() const override;
    std::optional<double> brightness(std::uint64_t registryID) const override;
    bool setBrightness(std::uint64_t registryID, double value) override;

    // A further display-connection service (the system's own external panels).
    void addDisplay(std::uint64_t registryID, double brightness);
    void removeDisplay(std::uint64_t registryID);
    // The raw parameter, unchecked (a panel may report -0.2 or NaN).
    void setRawBrightness(std::uint64_t registryID, double value);
    // Writes refused, or accepted without effect.
    void setRefusesWrites(bool refuses);
    void setIgnoresWrites(bool ignores);
    void setLookupFails(bool fails);
    std::vector<std::pair<std::uint64_t, double>> writes() const;

private:
    bool isPresent(std::uint64_t registryID) const;

    SimulatedMac& mac_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, double> values_;
    bool refusesWrites_ = false;
    bool ignoresWrites_ = false;
    bool lookupFails_ = false;
    std::vector<std::pair<std::uint64_t, double>> writes_;
};

}  // namespace zolvat::platform
