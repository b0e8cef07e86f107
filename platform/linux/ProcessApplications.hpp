#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/Files.hpp"
#include "platform/Workspace.hpp"

namespace zolvat::platform {

class DescriptorWatch;

// The user's running applications: every process of `user` under /proc whose executable can be
// read (kernel threads and zombies have none), with its executable, its start time, its owner's
// login name, its command line and, where a desktop entry names that executable, the entry's
// identifier as bundle identifier and its name.
// While exit notices are wanted, each process listed (or each chosen one, when only those are
// wanted) is watched through a pidfd, and its exit is handed to the handler once: on a thread of
// its own, or by a listing that finds it ended first.
// A watched process stays listed until the handler has been told of its end, so that no reader
// sees it gone without a notice: a zombie, or a process just reaped, has no executable to read.
class ProcessApplications {
public:
    struct Sources {
        std::filesystem::path procFolder = "/proc";
        std::vector<std::filesystem::path> desktopEntryFolders;
        uid_t user = 0;
    };

    ProcessApplications(Sources sources, ApplicationTerminationHandler onExit);
    ~ProcessApplications();
    ProcessApplications(const ProcessApplications&) = delete;
    ProcessApplications& operator=(const ProcessApplications&) = delete;

    // In launch order.
    std::vector<RunningApplication> runningApplications();
    std::vector<std::string> bundleIdentifiers();

    // Starts (watching every process listed from now on, beginning with those running) or ends
    // the exit notices.
    void setWatchingExits(bool watching);
    // Adds or takes back the wish to hear of these processes' exits alone: while no one watches
    // every process, only the chosen ones hold a pidfd. Each call to watch is matched by one to
    // stop.
    void watchExitsOf(const std::vector<pid_t>& processIdentifiers);
    void stopWatchingExitsOf(const std::vector<pid_t>& processIdentifiers);

private:
    struct WatchedProcess {
        Files::FileDescriptor pidfd;
        RunningApplication application;
        std::uint64_t startTicks = 0;
        bool endBeingTold = false;  // its notice is on its way to the handler
    };
    struct Listed {
        RunningApplication application;
        std::uint64_t startTicks = 0;
    };

    struct Ended {
        pid_t pid = 0;
        std::uint64_t startTicks = 0;
        RunningApplication application;
    };

    static void sortInLaunchOrder(std::vector<Listed>& listed);
    std::vector<Listed> list() const;
    void watch(const std::vector<Listed>& listed);
    // Under the lock: whether any exit is wanted, and whether this process's is.
    bool isWatchingAny() const { return watchingExits_ || !chosen_.empty(); }
    bool wantsExitOf(pid_t pid) const { return watchingExits_ || chosen_.count(pid) != 0; }
    // Opens or closes the epoll set and its watch as the wishes change; returns the watch to stop
    // outside the lock.
    std::unique_ptr<DescriptorWatch> followWishes();
    void collectExits();
    // Under the lock: marks the process's end as being told and stops watching its pidfd.
    Ended takeEnd(WatchedProcess& process, pid_t pid);
    // Tells the handler of each end, then forgets the processes.
    void tell(const std::vector<Ended>& ended);
    // The watched processes missing from `listed`: those that have ended are told now, the others
    // (still ending, or being told elsewhere) are added to `listed` as they were last seen.
    void accountForUnlisted(std::vector<Listed>& listed);

    Sources sources_;
    ApplicationTerminationHandler onExit_;
    std::mutex lock_;
    bool watchingExits_ = false;
    std::multiset<pid_t> chosen_;
    std::map<pid_t, WatchedProcess> watched_;
    Files::FileDescriptor epoll_;
    std::unique_ptr<DescriptorWatch> exitWatch_;
};

}  // namespace zolvat::platform
