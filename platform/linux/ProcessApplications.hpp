#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Files.hpp"
#include "platform/Workspace.hpp"

namespace zolvat::platform {

class DescriptorWatch;

// The user's running applications: every process of `user` under /proc whose executable can be
// read (kernel threads and zombies have none), with its executable, its start time, its owner's
// login name, its command line and, where a desktop entry names that executable, the entry's
// identifier as bundle identifier and its name.
// While exit notices are wanted, each process listed is watched through a pidfd, and its exit is
// handed to the handler on a thread of its own, once.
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

private:
    struct WatchedProcess {
        Files::FileDescriptor pidfd;
        RunningApplication application;
        std::uint64_t startTicks = 0;
    };
    struct Listed {
        RunningApplication application;
        std::uint64_t startTicks = 0;
    };

    std::vector<Listed> list() const;
    void watch(const std::vector<Listed>& listed);
    void collectExits();

    Sources sources_;
    ApplicationTerminationHandler onExit_;
    std::mutex lock_;
    bool watchingExits_ = false;
    std::map<pid_t, WatchedProcess> watched_;
    Files::FileDescriptor epoll_;
    std::unique_ptr<DescriptorWatch> exitWatch_;
};

}  // namespace zolvat::platform
