/*
 * Lists one user's processes from /proc and reports their exits through pidfds gathered in an
 * epoll set. Each listing is read afresh, then compared with `watched_`, the processes already
 * holding a pidfd: ended ones are told to the handler, the rest are put back into the list, and
 * newly wanted ones get a pidfd. The epoll set's watch calls collectExits(), which claims ends
 * from the same map. `lock_` guards the map and the wishes, and is released before the handler is
 * called or a watch is stopped.
 */
#include "platform/linux/ProcessApplications.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/linux/DescriptorWatch.hpp"
#include "platform/linux/DesktopEntries.hpp"
#include "platform/linux/SysfsAttributes.hpp"

namespace zolvat::platform {

namespace {

// The whole name has to be a positive decimal number: "1234" passes, while "self", "12a" and "0"
// are refused. This is what picks the process folders out of /proc.
std::optional<pid_t> processIdentifier(const std::string& name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The start time in clock ticks after boot: the 22nd field of /proc/<pid>/stat, counted after
// the command name, which may itself hold spaces and parentheses.
std::optional<std::uint64_t> startTicks(const std::filesystem::path& process) {
    auto stat = sysfs::readAttribute(process / "stat");
    if (!stat) return std::nullopt;
    // The last parenthesis ends the command name even when the name holds one: in "7 (a) b) S 1"
    // the fields resume at "S".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // state is field 3; starttime is field 22.
    for (int index = 3; index < 22; ++index) fields >> field;
    std::uint64_t ticks = 0;
    // The nineteen fields from 3 to 21 have been consumed, so this extraction takes field 22. A
    // line cut short fails here and yields nothing.
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

// The boot's wall time in whole seconds ("btime" of /proc/stat): stable, so a process keeps one
// launch date for its life.
std::optional<double> bootTime(const std::filesystem::path& procFolder) {
    auto stat = sysfs::readAttribute(procFolder / "stat");
    if (!stat) return std::nullopt;
    // The leading newline ties the match to the start of a line; the 7 added below is the length
    // of "\nbtime ".
    auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream value(stat->substr(at + 7));
    double seconds = 0;
    if (!(value >> seconds)) return std::nullopt;
    return seconds;
}

// The arguments the process was started with, separated by spaces; none for a process that has
// none to show (a kernel thread, a zombie). Long command lines are cut at the attribute bound.
std::optional<std::string> commandLine(const std::filesystem::path& process) {
    std::optional<std::string> arguments = sysfs::readText(process / "cmdline", 4096);
    if (!arguments) return std::nullopt;
    while (!arguments->empty() && arguments->back() == '\0') arguments->pop_back();
    if (arguments->empty()) return std::nullopt;
    // The kernel ends each argument with a null byte: "ls\0-l\0" lost its last one above and
    // becomes "ls -l" here.
    std::replace(arguments->begin(), arguments->end(), '\0', ' ');
    return arguments;
}

// The login name of `user`, or its number where the system has no name for it.
std::string userName(uid_t user) {
    std::array<char, 1024> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown user gives success with a null result, and an entry too large for the buffer
    // gives an error; both fall through to the number, such as "1000".
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name) {
        return found->pw_name;
    }
    return std::to_string(user);
}

// A pidfd is readable once its process has ended, whether or not it has been reaped.
bool hasEnded(const Files::FileDescriptor& pidfd) {
    pollfd watched{pidfd.get(), POLLIN, 0};
    // A timeout of 0 asks without waiting, as this is called with the lock held.
    return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

// Processes started within the same clock tick are ordered by identifier, so that repeated
// listings agree.
void ProcessApplications::sortInLaunchOrder(std::vector<Listed>& listed) {
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return a.startTicks != b.startTicks ? a.startTicks < b.startTicks
                                            : a.application.processIdentifier < b.application.processIdentifier;
    });
}

ProcessApplications::ProcessApplications(Sources sources, ApplicationTerminationHandler onExit)
    : sources_(std::move(sources)), onExit_(std::move(onExit)) {}

ProcessApplications::~ProcessApplications() { setWatchingExits(false); }

// Takes no lock, as it reads only `sources_` and the file system. Processes may end while it runs,
// so each one is either read completely enough or skipped.
std::vector<ProcessApplications::Listed> ProcessApplications::list() const {
    const std::map<std::filesystem::path, DesktopEntry> entries = desktopEntriesByExecutable(sources_.desktopEntryFolders);
    const std::optional<double> booted = bootTime(sources_.procFolder);
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::string owner = userName(sources_.user);
    std::vector<Listed> listed;
    for (const auto& folder : sysfs::entries(sources_.procFolder)) {
        auto pid = processIdentifier(folder.filename().string());
        struct stat status {};
        if (!pid || ::stat(folder.c_str(), &status) != 0 || status.st_uid != sources_.user) continue;
        std::error_code error;
        std::filesystem::path executable = std::filesystem::read_symlink(folder / "exe", error);
        auto ticks = startTicks(folder);
        // A process that ended since the folder was seen, or that has no readable executable,
        // fails one of these checks and is left out.
        if (error || !executable.is_absolute() || !ticks) continue;
        Listed process{{*pid, std::nullopt, executable.string(), std::nullopt, false, std::nullopt, owner, commandLine(folder), true},
                       *ticks};
        if (booted && ticksPerSecond > 0) {
            // With a boot time of 1700000000 and 250 ticks at 100 ticks a second, the launch date
            // is 1700000002.5 seconds after 1970. Without a boot time the date stays empty.
            process.application.launchDate = Date::fromTimeIntervalSince1970(*booted + static_cast<double>(*ticks) / ticksPerSecond);
        }
        if (auto entry = entries.find(executable); entry != entries.end()) {
            process.application.bundleIdentifier = entry->second.identifier;
            if (!entry->second.name.empty()) process.application.localizedName = entry->second.name;
        }
        listed.push_back(std::move(process));
    }
    sortInLaunchOrder(listed);
    return listed;
}

// The order matters: watch() replaces the entry of a reused identifier without a notice, so
// accountForUnlisted() has to tell the former process's end first. The handler may therefore run
// on the caller's thread.
std::vector<RunningApplication> ProcessApplications::runningApplications() {
    std::vector<Listed> listed = list();
    accountForUnlisted(listed);
    watch(listed);
    std::vector<RunningApplication> applications;
    for (auto& process : listed) applications.push_back(std::move(process.application));
    return applications;
}

// Goes through runningApplications(), so it too may tell ends and open pidfds. Two processes of
// one application give its identifier twice.
std::vector<std::string> ProcessApplications::bundleIdentifiers() {
    std::vector<std::string> identifiers;
    for (const auto& application : runningApplications()) {
        if (application.bundleIdentifier) identifiers.push_back(*application.bundleIdentifier);
    }
    return identifiers;
}

// Called with the lock held. While any wish remains it returns null; after the last one it gives
// up the watch but leaves `epoll_` open, because the watch still uses that descriptor until the
// caller has stopped it.
std::unique_ptr<DescriptorWatch> ProcessApplications::followWishes() {
    if (isWatchingAny()) {
        if (!epoll_.isOpen()) {
            epoll_ = Files::FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
            if (epoll_.isOpen()) exitWatch_ = std::make_unique<DescriptorWatch>(epoll_.get(), [this] { collectExits(); });
        }
        // Those no longer wanted let their pidfd go; one whose end is being told finishes first.
        std::erase_if(watched_, [this](const auto& entry) {
            return !entry.second.endBeingTold && !wantsExitOf(entry.first);
        });
        return nullptr;
    }
    return std::move(exitWatch_);
}

void ProcessApplications::setWatchingExits(bool watching) {
    std::unique_ptr<DescriptorWatch> ended;
    {
        std::lock_guard guard(lock_);
        // Unlike the chosen processes, this wish is not counted: a repeated call with the same
        // value changes nothing.
        if (watching == watchingExits_) return;
        watchingExits_ = watching;
        ended = followWishes();
    }
    // Stopped outside the lock: the watch's last pass may be waiting for it.
    if (ended) ended->stop();
    if (watching) {
        // The listing reads many files, so it is made without the lock; watch() takes the lock
        // itself.
        watch(list());
    } else {
        std::lock_guard guard(lock_);
        if (!isWatchingAny()) {
            // By now the watch has been stopped, so no pass of it can still be using these
            // descriptors.
            watched_.clear();
            epoll_ = {};
        }
    }
}

void ProcessApplications::watchExitsOf(const std::vector<pid_t>& processIdentifiers) {
    {
        std::lock_guard guard(lock_);
        for (pid_t pid : processIdentifiers) chosen_.insert(pid);
        followWishes();
    }
    // A chosen process that is not in this listing gets no pidfd now, but its wish stays and later
    // listings honour it.
    watch(list());
}

void ProcessApplications::stopWatchingExitsOf(const std::vector<pid_t>& processIdentifiers) {
    std::unique_ptr<DescriptorWatch> ended;
    {
        std::lock_guard guard(lock_);
        for (pid_t pid : processIdentifiers) {
            // Erased through the iterator to take away a single wish. Erasing by value would drop
            // every copy: with 42 chosen by two callers, the first to stop would silence the
            // other.
            if (auto found = chosen_.find(pid); found != chosen_.end()) chosen_.erase(found);
        }
        ended = followWishes();
    }
    if (ended) ended->stop();
    std::lock_guard guard(lock_);
    if (!isWatchingAny()) {
        watched_.clear();
        epoll_ = {};
    }
}

void ProcessApplications::watch(const std::vector<Listed>& listed) {
    std::lock_guard guard(lock_);
    if (!isWatchingAny() || !epoll_.isOpen()) return;
    for (const auto& process : listed) {
        const pid_t pid = process.application.processIdentifier;
        if (!wantsExitOf(pid)) continue;
        if (auto known = watched_.find(pid); known != watched_.end()) {
            // The one seen before, or one whose end is still being told: the next listing takes
            // up a process that reused its identifier.
            if (known->second.startTicks == process.startTicks || known->second.endBeingTold) continue;
            watched_.erase(known);
        }
        // A process that ended since the listing can no longer be opened and is passed over.
        Files::FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.isOpen()) continue;
        // The identifier may have passed to another process between the listing and the open.
        if (startTicks(sources_.procFolder / std::to_string(pid)) != process.startTicks) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        // The event carries the identifier, by which collectExits() finds the entry in `watched_`.
        event.data.u64 = static_cast<std::uint64_t>(pid);
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &event) != 0) continue;
        // Keeps the application as listed now, since its executable can't be read after its end.
        // An exit between the epoll call and this line is not lost: collectExits() needs the same
        // lock before it looks.
        watched_[pid] = WatchedProcess{std::move(pidfd), process.application, process.startTicks};
    }
}

void ProcessApplications::accountForUnlisted(std::vector<Listed>& listed) {
    std::vector<Ended> ended;
    {
        std::lock_guard guard(lock_);
        if (!isWatchingAny()) return;
        // Identifier and start time together name a process: 42 started at tick 900 is not the
        // watched 42 started at tick 500.
        std::set<std::pair<pid_t, std::uint64_t>> seen;
        for (const Listed& process : listed) seen.emplace(process.application.processIdentifier, process.startTicks);
        const std::size_t listedCount = listed.size();
        for (auto& [pid, process] : watched_) {
            if (seen.count({pid, process.startTicks}) != 0) continue;
            if (!process.endBeingTold && hasEnded(process.pidfd)) {
                ended.push_back(takeEnd(process, pid));
            } else {
                listed.push_back({process.application, process.startTicks});
            }
        }
        // Put-back processes were appended at the end; without any, the order from list() still
        // holds.
        if (listed.size() != listedCount) sortInLaunchOrder(listed);
    }
    tell(ended);
}

// The flag, set under the lock, makes sure that either a listing or collectExits() tells this end,
// not both. The pidfd leaves the epoll set because an ended process stays readable and would keep
// waking the watch.
ProcessApplications::Ended ProcessApplications::takeEnd(WatchedProcess& process, pid_t pid) {
    process.endBeingTold = true;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, process.pidfd.get(), nullptr);
    RunningApplication application = process.application;
    application.isTerminated = true;
    return Ended{pid, process.startTicks, std::move(application)};
}

// The handler runs without the lock, so other threads can list meanwhile. The entries are erased
// only afterwards, which keeps the process in those listings until its notice has been given.
void ProcessApplications::tell(const std::vector<Ended>& ended) {
    if (ended.empty()) return;
    for (const auto& end : ended) onExit_(end.application);
    std::lock_guard guard(lock_);
    for (const auto& end : ended) {
        auto found = watched_.find(end.pid);
        // The start time is compared again because the lock was free during the calls; an entry
        // for another process under that identifier has to stay.
        if (found != watched_.end() && found->second.startTicks == end.startTicks) watched_.erase(found);
    }
}

void ProcessApplications::collectExits() {
    std::vector<Ended> ended;
    {
        std::lock_guard guard(lock_);
        // Takes up to 32 ends in one pass. Further ones stay ready in the epoll set, which
        // therefore remains readable for the next pass.
        std::array<epoll_event, 32> events;
        // Does not wait, as the lock is held. An error gives -1, and the loop is skipped.
        const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            const auto pid = static_cast<pid_t>(events[static_cast<std::size_t>(i)].data.u64);
            auto found = watched_.find(pid);
            // Between the wake and the lock, the process may have been dropped as unwanted or
            // claimed by a listing.
            if (found == watched_.end() || found->second.endBeingTold) continue;
            ended.push_back(takeEnd(found->second, pid));
        }
    }
    tell(ended);
}

}  // namespace zolvat::platform
