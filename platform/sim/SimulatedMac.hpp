#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/JSONValue.hpp"
#include "platform/PowerAssertionService.hpp"
#include "platform/RegistryService.hpp"

namespace zolvat::platform {

// The simulated Mac: one coherent state behind every Mac-only platform service, so that one
// change (closing the lid) shows in every service that reports it. Safe to use from any thread.
class SimulatedMac {
public:
    static constexpr std::string_view kPlatformExpertClass = "AppleACPIPlatformExpert";
    static constexpr std::string_view kClamshellStateKey = "AppleClamshellState";

    struct PowerAssertion {
        PowerAssertionID id = 0;
        std::string type;
        int level = 0;
        std::string name;
        bool operator==(const PowerAssertion&) const = default;
    };

    // What happened to assertions, in order, so tests can see that a replacement was created
    // before the assertion it replaces was released.
    struct PowerAssertionEvent {
        enum class Kind { created, refused, released, releasedUnknown };
        Kind kind = Kind::created;
        PowerAssertionID id = 0;  // 0 for a refusal
        std::string type;         // empty for a release
        bool operator==(const PowerAssertionEvent&) const = default;
    };

    SimulatedMac();
    ~SimulatedMac();
    SimulatedMac(const SimulatedMac&) = delete;
    SimulatedMac& operator=(const SimulatedMac&) = delete;

    // ---- Lid ----
    bool isLidClosed() const;
    void setLidClosed(bool closed);

    // ---- Hardware registry ----
    // Replaces or adds one property of a service, creating the service when needed.
    void setRegistryProperty(std::string_view serviceClass, std::string_view key, JSONValue value);
    void removeRegistryProperty(std::string_view serviceClass, std::string_view key);
    void removeRegistryService(std::string_view serviceClass);

    // ---- Power assertions ----
    // While set, every new assertion is refused.
    void setRefusesPowerAssertions(bool refuses);
    std::vector<PowerAssertion> powerAssertions() const;  // held, in creation order
    std::vector<PowerAssertionEvent> powerAssertionEvents() const;
    void clearPowerAssertionEvents();

    // ---- The platform services over this state ----
    PowerAssertionService& powerAssertionService();
    RegistryService& registryService();

private:
    class PowerAssertions;
    class Registry;

    mutable std::mutex mutex_;
    std::map<std::string, JSONObject, std::less<>> registry_;
    std::map<PowerAssertionID, PowerAssertion> assertions_;
    std::vector<PowerAssertionEvent> assertionEvents_;
    PowerAssertionID nextAssertionID_ = 0x1000;
    bool refusesAssertions_ = false;

    std::unique_ptr<PowerAssertions> powerAssertionService_;
    std::unique_ptr<Registry> registryService_;
};

}  // namespace zolvat::platform
