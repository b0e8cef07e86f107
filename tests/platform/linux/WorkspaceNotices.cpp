/*
 * Records seven kinds of workspace notification by name as they arrive. The constructor registers
 * one observer for each, the destructor removes them, and lock_ guards the record between the
 * posting threads and the readers.
 */
#include "tests/platform/linux/WorkspaceNotices.hpp"

namespace zolvat::testing {

using platform::WorkspaceNotification;

WorkspaceNotices::WorkspaceNotices(platform::Workspace& workspace) : workspace_(workspace) {
    for (auto name : {WorkspaceNotification::sessionDidBecomeActive, WorkspaceNotification::sessionDidResignActive,
                      WorkspaceNotification::willSleep, WorkspaceNotification::didWake,
                      WorkspaceNotification::willPowerOff, WorkspaceNotification::screensDidSleep,
                      WorkspaceNotification::screensDidWake}) {
        tokens_.push_back(workspace_.addObserver(name, [this, name] {
            std::lock_guard guard(lock_);
            received_.push_back(name);
        }));
    }
}

WorkspaceNotices::~WorkspaceNotices() {
    // The callbacks hold this object's address, so they have to go before its lock and list do.
    for (auto token : tokens_) workspace_.removeObserver(token);
}

std::vector<WorkspaceNotification> WorkspaceNotices::received() const {
    std::lock_guard guard(lock_);
    return received_;
}

std::size_t WorkspaceNotices::count() const {
    std::lock_guard guard(lock_);
    return received_.size();
}

}  // namespace zolvat::testing
