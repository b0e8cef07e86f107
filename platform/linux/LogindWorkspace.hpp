#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/Files.hpp"
#include "platform/Workspace.hpp"
#include "platform/linux/ProcessApplications.hpp"

namespace zolvat {
class MainLoop;
}

namespace zolvat::platform {

class DesktopScreenSaver;
class MessageBus;

// The workspace's notices from systemd-logind: PrepareForSleep(true) is the will-sleep notice and
// PrepareForSleep(false) the wake, PrepareForShutdown(true) the will-power-off notice, and the
// session's Active property the session becoming active or resigning. A "delay" lock on sleep and
// shutdown makes logind wait for the will-sleep and will-power-off notices to be handled (logind
// gives up waiting after its InhibitDelayMaxSec): it is released once they are, and taken again at
// the wake or a cancelled shutdown. The desktop's screen saver becoming active or inactive is the
// screens' sleep and wake. Observers are told on the bus's dispatch thread. The running
// applications are the user's processes; their exits are watched while anyone observes them, and
// told on the watching thread, or on the thread of a listing that finds one ended first: a process
// leaves the list only once its end has been told.
class LogindWorkspace final : public Workspace {
public:
    // `systemBus` may be null (no system bus: no notice ever comes); `sessionPath` is this
    // program's logind session, when it has one; `screenSaver` null: the screens are never seen
    // asleep.
    LogindWorkspace(MessageBus* systemBus, std::optional<std::string> sessionPath,
                    ProcessApplications::Sources applications, DesktopScreenSaver* screenSaver = nullptr);
    ~LogindWorkspace() override;

    // From here on the delay lock waits until `loop` has run what the observers posted to it for
    // a will-sleep or will-power-off notice; before, only for the observers themselves.
    void follow(MainLoop& loop);
    // Whether the delay lock is held now.
    bool holdsDelayLock() const;
    // `handler` is called once, on the dispatch thread, when this program's session ends: logind
    // closes it (its State "closing", as at a logout) or removes it. Never without a session.
    void whenSessionEnds(std::function<void()> handler);

    NotificationObserverToken addObserver(WorkspaceNotification name, NotificationHandler handler) override;
    void removeObserver(NotificationObserverToken token) override;
    bool isSessionActive() const override { return sessionActive_; }
    // logind's blocking locks on sleep or idleness whose holder runs as another user, by the
    // name each gave; its reply is read on the dispatch thread.
    void findSleepLocksOfOtherUsers(std::function<void(std::vector<std::string>)> answer) const override;
    std::vector<std::string> runningApplicationBundleIdentifiers() const override;
    std::vector<RunningApplication> runningApplications() const override;
    NotificationObserverToken addApplicationTerminationObserver(ApplicationTerminationHandler handler) override;
    NotificationObserverToken addProcessTerminationObserver(std::vector<std::int32_t> processIdentifiers,
                                                            ApplicationTerminationHandler handler) override;

private:
    void post(WorkspaceNotification name);
    // On the dispatch thread, outside handlers.
    void takeDelayLock();
    // Tells the observers of a will-sleep or will-power-off notice and lets the system go on once
    // they are done.
    void postBeforeGoing(WorkspaceNotification name);
    void postTermination(const RunningApplication& application);
    // On the dispatch thread, from a signal handler.
    void sessionEnded();

    MessageBus* bus_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::pair<WorkspaceNotification, NotificationHandler>> observers_;
    struct TerminationObserver {
        ApplicationTerminationHandler handler;
        std::optional<std::vector<std::int32_t>> only;  // none: every process
    };
    std::map<std::uint64_t, TerminationObserver> terminationObservers_;
    std::uint64_t nextObserverID_ = 1;
    // Written on the dispatch thread only, before the observers are told.
    std::atomic<bool> sessionActive_{true};
    MainLoop* loop_ = nullptr;
    std::function<void()> sessionEndHandler_;
    bool sessionEnded_ = false;  // dispatch thread only
    Files::FileDescriptor delayLock_;
    // Lets a release still queued on the loop find the workspace gone.
    std::shared_ptr<LogindWorkspace*> self_ = std::make_shared<LogindWorkspace*>(this);
    // Last, so its exit watch ends before the observers it tells go.
    std::unique_ptr<ProcessApplications> applications_;
};

}  // namespace zolvat::platform
