#pragma once

#include <functional>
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
    // Each completes before it returns.
    void registerDaemon(const std::string& propertyListName, Completion done) override;
    void unregisterDaemon(const std::string& propertyListName, Completion done) override;
    // A registered daemon only; `restarted` hears it.
    void restartDaemon(const std::string& propertyListName, Completion done) override;
    void openSystemSettingsLoginItems() override { calls.push_back("openSystemSettings"); }
    void beginChanges() override;
    void endChanges() override { isGrouping_ = false; }
    bool isGrouping() const { return isGrouping_; }

    // The administrator approves every daemon awaiting approval.
    void approveAll();

    bool requiresApproval = true;
    // Raw status numbers set by hand win over the registry.
    std::map<std::string, long long> statusOverrides;
    // The next registration, removal or restart of that list fails with this error.
    std::map<std::string, std::error_code> failures;
    // Set: every change fails as on a machine that cannot ask for authorisation, with this cause.
    std::optional<std::string> authorizationUnavailable;
    // "register <name>", "unregister <name>", "restart <name>", "openSystemSettings" in call order.
    std::vector<std::string> calls;
    // The registrations, removals and restarts of each group, as in `calls`.
    std::vector<std::vector<std::string>> changeGroups;
    // Runs for each restart that succeeds, with the list's name: the simulated daemon's new instance.
    std::function<void(const std::string&)> restarted;

private:
    // The call's error when one was set for the list, which it then uses up.
    std::exception_ptr takeFailure(const std::string& action, const std::string& propertyListName);

    std::map<std::string, long long> statuses_;
    bool isGrouping_ = false;
};

}  // namespace zolvat::platform
