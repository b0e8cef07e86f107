#pragma once

#include <mutex>
#include <vector>

#include "platform/Workspace.hpp"

namespace zolvat::testing {

// Every sleep, wake, power-off, session and screen notice of a workspace, in the order they came (on
// whatever thread they came).
class WorkspaceNotices {
public:
    explicit WorkspaceNotices(platform::Workspace& workspace);
    ~WorkspaceNotices();

    std::vector<platform::WorkspaceNotification> received() const;
    std::size_t count() const;

private:
    platform::Workspace& workspace_;
    mutable std::mutex lock_;
    std::vector<platform::WorkspaceNotification> received_;
    std::vector<platform::NotificationObserverToken> tokens_;
};

}  // namespace zolvat::testing
