// zolvat-hook: runs one lid hook program so that nothing it started outlives it for long.
//
//   zolvat-hook <program> [arguments...]
//
// The hook runs in a process group of its own, under this process, which is a child subreaper: a
// descendant whose parent ends becomes this process's child rather than init's, even one that left
// the group or started a session of its own. The hook's output goes to the null device; this
// process's standard output is closed once the hook has ended, which is how the application learns
// that the hook's turn is over. What the hook left running stays under this process, which exits
// once none of it is left. Asked to end (SIGTERM, SIGINT, SIGHUP, or the application ending), it
// asks the hook's group and every child it holds to end, kills what still runs after a short
// grace, and exits once nothing of the hook is left. It exits with the hook's status.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the hook's processes may take to end on request before they are killed; the runner
// waits longer than this for this process, which must never be killed before it has done.
constexpr std::chrono::milliseconds kTerminationGrace{1000};

// This process's children as /proc lists them: the hook, and whatever fell to this process when
// its parent ended.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        const char* end = name + std::strlen(name);
        if (auto [last, error] = std::from_chars(name, end, pid); error != std::errc() || last != end) continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold anything, so the fields after it are
        // found from its last parenthesis.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const std::size_t parentStart = line.find(' ', close + 3);
        if (parentStart == std::string::npos) continue;
        const std::size_t parentEnd = line.find(' ', parentStart + 1);
        if (line.compare(parentStart + 1, parentEnd - parentStart - 1, self) == 0) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The hook's group is signalled only while the hook is unreaped: its pid, and so the group's
// identifier, may belong to another program once it is gone. What is left of the group then is
// among the children, or falls to this process when its parent is killed.
void signalEverything(pid_t hookGroup, bool hookReaped, int signal) {
    if (!hookReaped) ::kill(-hookGroup, signal);
    for (pid_t child : children()) ::kill(child, signal);
}

// Reaps every child that has ended; the hook's wait status is kept once it is among them. True
// when no child is left.
bool reapEnded(pid_t hook, int& hookStatus) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (ended == hook) hookStatus = status;
    }
    return ended < 0 && errno == ECHILD;
}

int exitCodeOf(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

// Ends the hook's group and every child, killing after the grace, and returns once none is left.
void endEverything(pid_t hook, int& hookStatus, const sigset_t& childSignal) {
    signalEverything(hook, hookStatus != -1, SIGTERM);
    const auto deadline = SteadyClock::now() + kTerminationGrace;
    for (;;) {
        reapEnded(hook, hookStatus);
        if (children().empty()) return;
        const auto remaining = deadline - SteadyClock::now();
        if (remaining <= SteadyClock::duration::zero()) break;
        // Woken by a child's end; an orphan's parent ending is no child's end, hence the bound.
        const auto wait = std::min<SteadyClock::duration>(remaining, std::chrono::milliseconds(20));
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{0, static_cast<long>(nanoseconds)};
        ::sigtimedwait(&childSignal, nullptr, &timeout);
    }
    // Each round kills every child and the group, then reaps one ending: a killed process's own
    // children fall to this process before its end can be reaped, so the next round reaches them.
    for (;;) {
        signalEverything(hook, hookStatus != -1, SIGKILL);
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == hook) hookStatus = status;
        if (ended < 0 && errno == ECHILD) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fputs("usage: zolvat-hook <absolute program path> [arguments...]\n", stderr);
        return 64;
    }
    const pid_t application = ::getppid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 71;
    // The application's thread that started this process waits for it to end, so this comes only
    // when the application itself ends without ending its hooks.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != application) return 70;  // the application ended before it could be followed

    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&watched, signal);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &watched, &previous);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);

    const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nullDevice < 0) return 71;
    const pid_t hook = ::fork();
    if (hook < 0) return 71;
    if (hook == 0) {
        ::setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // The hook must not hold the notice open: its end would then go unseen.
        ::dup2(nullDevice, STDOUT_FILENO);
        ::execv(argv[1], argv + 1);
        _exit(127);
    }
    // Set on both sides, so the group exists before either signals it.
    ::setpgid(hook, hook);

    ::close(nullDevice);

    int hookStatus = -1;
    bool hookEndTold = false;
    for (;;) {
        const int signal = ::sigwaitinfo(&watched, nullptr);
        if (signal == SIGCHLD) {
            const bool nothingLeft = reapEnded(hook, hookStatus);
            if (hookStatus != -1 && !hookEndTold) {
                ::close(STDOUT_FILENO);
                hookEndTold = true;
            }
            if (nothingLeft) return exitCodeOf(hookStatus);
        } else if (signal > 0) {
            endEverything(hook, hookStatus, childSignal);
            return hookStatus == -1 ? 128 + signal : exitCodeOf(hookStatus);
        }
    }
}
