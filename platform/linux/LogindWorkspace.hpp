#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/Workspace.hpp"
#include "platform/linux/ProcessApplications.hpp"

namespace zolvat::platform {

class MessageBus;

// The workspace's notices from systemd-logind: PrepareForSleep(true) is the will-sleep notice and
// PrepareForSleep(false) the wake, PrepareForShutdown(true) the will-power-off notice, and the
// session's Active property the session becoming active or resigning. Observers are told on the
// bus's dispatch thread. The screens' sleep belongs to the desktop and is never noticed here. The
// running applications are the user's processes; their exits are watched while anyone observes
// them, and told on the watching thread.
class LogindWorkspace final : public Workspace {
public:
    // `systemBus` may be null (no system bus: no notice ever comes); `sessionPath` is this
    // program's logind session, when it has one.
    LogindWorkspace(MessageBus* systemBus, std::optional<std::string> sessionPath,
                    ProcessApplications::Sources applications);
    ~LogindWorkspace() override;

    NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override;
    std::vector<std::string> runningApplicationBundleIdentifiers() const override;
    std::vector<RunningApplication> runningApplications() const override;
    NotificationObserverToken addApplicationTerminationObserver(ApplicationTerminationHandler handler) override;

private:
    void post(WorkspaceNotification name);
    void postTermination(const RunningApplication& application);

    MessageBus* bus_;
    std::mutex lock_;
    std::map<std::uint64_t, std::pair<WorkspaceNotification, NotificationHandler>> observers_;
    std::map<std::uint64_t, ApplicationTerminationHandler> terminationObservers_;
    std::uint64_t nextObserverID_ = 1;
    std::optional<bool> sessionActive_;  // dispatch thread only
    // Last, so its exit watch ends before the observers it tells go.
    std::unique_ptr<ProcessApplications> applications_;
};

}  // namespace zolvat::platform
