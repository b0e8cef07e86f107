/*
 * Keeps daemon statuses in a map and runs every completion before the call returns. Registering,
 * removing and restarting first go through one shared step that logs the call and picks its error,
 * if any; the map changes only when that step gives none.
 */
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

std::exception_ptr SimulatedServiceManager::takeFailure(const std::string& action, const std::string& propertyListName) {
    // Logged before the outcome is known, so failed attempts appear in the lists too.
    calls.push_back(action + " " + propertyListName);
    if (isGrouping_) changeGroups.back().push_back(calls.back());
    // Decided before the lookup, so an error set for this list is not used up here.
    if (authorizationUnavailable) return std::make_exception_ptr(ServiceAuthorizationUnavailable(*authorizationUnavailable));
    auto failure = failures.find(propertyListName);
    if (failure == failures.end()) return nullptr;
    // Copied first, because erasing the entry invalidates the iterator.
    auto error = failure->second;
    failures.erase(failure);
    return std::make_exception_ptr(std::system_error(error, action + " " + propertyListName));
}

void SimulatedServiceManager::registerDaemon(const std::string& propertyListName, Completion done) {
    auto failure = takeFailure("register", propertyListName);
    // Registering again sends an approved daemon back to waiting while approval is required.
    if (!failure) statuses_[propertyListName] = requiresApproval ? awaitingApproval : enabled;
    done(failure);
}

void SimulatedServiceManager::unregisterDaemon(const std::string& propertyListName, Completion done) {
    auto failure = takeFailure("unregister", propertyListName);
    if (!failure) statuses_.erase(propertyListName);
    done(failure);
}

void SimulatedServiceManager::restartDaemon(const std::string& propertyListName, Completion done) {
    auto failure = takeFailure("restart", propertyListName);
    // Asks daemonStatus, so overrides count: status 2 is refused, while an override of 1 lets even
    // an unregistered daemon restart.
    if (!failure && daemonStatus(propertyListName) != enabled) {
        failure = std::make_exception_ptr(
            std::system_error(std::make_error_code(std::errc::no_such_process), "restart " + propertyListName));
    }
    if (!failure && restarted) restarted(propertyListName);
    done(failure);
}

void SimulatedServiceManager::beginChanges() {
    isGrouping_ = true;
    changeGroups.emplace_back();
}

void SimulatedServiceManager::approveAll() {
    for (auto& [name, status] : statuses_) {
        if (status == awaitingApproval) status = enabled;
    }
}

}  // namespace zolvat::platform
