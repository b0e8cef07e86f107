#include "platform/sim/SimulatedServiceManager.hpp"

namespace zolvat::platform {

namespace {
constexpr long long notRegistered = 0;
constexpr long long enabled = 1;
constexpr long long awaitingApproval = 2;
}  // namespace

long long SimulatedServiceManager::daemonStatus(const std::string& propertyListName) const {
    if (auto found = statusOverrides.find(propertyListName); found != statusOverrides.end()) return found->second;
    auto found = statuses_.find(propertyListName);
    return found == statuses_.end() ? notRegistered : found->second;
}

void SimulatedServiceManager::registerDaemon(const std::string& propertyListName) {
    calls.push_back("register " + propertyListName);
    if (auto failure = failures.find(propertyListName); failure != failures.end()) {
        auto error = failure->second;
        failures.erase(failure);
        throw std::system_error(error, "register " + propertyListName);
    }
    statuses_[propertyListName] = requiresApproval ? awaitingApproval : enabled;
}

void SimulatedServiceManager::unregisterDaemon(const std::string& propertyListName) {
    calls.push_back("unregister " + propertyListName);
    if (auto failure = failures.find(propertyListName); failure != failures.end()) {
        auto error = failure->second;
        failures.erase(failure);
        throw std::system_error(error, "unregister " + propertyListName);
    }
    statuses_.erase(propertyListName);
}

void SimulatedServiceManager::approveAll() {
    for (auto& [name, status] : statuses_) {
        if (status == awaitingApproval) status = enabled;
    }
}

}  // namespace zolvat::platform
