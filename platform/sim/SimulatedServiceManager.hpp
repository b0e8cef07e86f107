#pragma once

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ServiceManager.hpp"

namespace zolvat::platform {

// The simulated Mac's daemon registry: nothing registered at first; a registration waits for the
// administrator's approval unless approval is switched off.
class SimulatedServiceManager final : public ServiceManager {
public:
    long long daemonStatus(const std::string& propertyListName) const override;
    void registerDaemon(const std::string& propertyListName) override;
    void unregisterDaemon(const std::string& propertyListName) override;
    void openSystemSettingsLoginItems() override { calls.push_back("openSystemSettings"); }

    // The administrator approves every daemon awaiting approval.
    void approveAll();

    bool requiresApproval = true;
    // Raw status numbers set by hand win over the registry.
    std::map<std::string, long long> statusOverrides;
    // The next registration or removal of that list fails with this error.
    std::map<std::string, std::error_code> failures;
    // "register <name>", "unregister <name>", "openSystemSettings" in call order.
    std::vector<std::string> calls;

private:
    std::map<std::string, long long> statuses_;
};

}  // namespace zolvat::platform
