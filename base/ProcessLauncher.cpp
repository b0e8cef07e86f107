/*
 * Starts child processes with posix_spawn and follows each until it is reaped. launch prepares
 * attributes, file actions and pipes, spawns, closes the pipe ends meant for the child and returns
 * an object that owns the remaining ends. The waiting methods store the result through record in
 * termination_; once that is set, no method signals or waits for the pid again, since the system
 * may reuse it. Reading output closes its pipe, so it can be done once per child.
 */
#include "base/ProcessLauncher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace zolvat {

namespace {

[[noreturn]] void throwSystemError(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

ProcessLauncher ProcessLauncher::launch(const std::string& executablePath, const std::vector<std::string>& arguments,
                                        StandardOutput output, StandardError error,
                                        const std::optional<std::vector<std::string>>& environment,
                                        ProcessGroup group, StandardInput input) {
    if (executablePath.empty() || executablePath.front() != '/') {
        throw ProcessLauncherError(ProcessLauncherError::Case::relativePath,
                                   "Refusing to launch a program by relative path: " + executablePath);
    }

    SpawnSetup setup;
    // Signals this process blocks or ignores (a network service ignores SIGPIPE) would otherwise
    // carry over, and a child blocking SIGTERM could not be terminated.
    sigset_t signals;
    // The attribute calls copy the set, so one variable can serve first full, for default
    // handling, then empty, for the mask.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (group == ProcessGroup::own) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    int pipeFDs[2] = {-1, -1};
    if (output == StandardOutput::pipe) {
        // O_CLOEXEC keeps the original descriptors out of started programs, while the copy dup2
        // makes in the child stays open. A leaked write end would keep a reader waiting for an end
        // that never comes.
        if (pipe2(pipeFDs, O_CLOEXEC) != 0) throwSystemError(errno, "pipe for " + executablePath);
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFDs[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == StandardError::discard) {
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    int inputFDs[2] = {-1, -1};
    if (input == StandardInput::pipe) {
        if (pipe2(inputFDs, O_CLOEXEC) != 0) {
            // close may change errno, so the code is saved before the output pipe, if one was
            // made, is closed.
            const int code = errno;
            for (int fd : pipeFDs) {
                if (fd >= 0) ::close(fd);
            }
            throwSystemError(code, "pipe for " + executablePath);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, inputFDs[0], STDIN_FILENO);
    }

    // The pointers borrow from the caller's strings, which outlive the spawn call. The path
    // /bin/ls with the argument -l gives /bin/ls, -l, null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executablePath.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (environment) {
        for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int result = posix_spawn(&pid, executablePath.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                   environment ? envp.data() : environ);
    // The child holds its own copies.
    if (pipeFDs[1] >= 0) ::close(pipeFDs[1]);
    // With this end left open here, the pipe would still have a reader after the child died, and a
    // write could block instead of failing.
    if (inputFDs[0] >= 0) ::close(inputFDs[0]);
    // posix_spawn returns its error code instead of setting errno.
    if (result != 0) {
        if (pipeFDs[0] >= 0) ::close(pipeFDs[0]);
        if (inputFDs[1] >= 0) ::close(inputFDs[1]);
        throwSystemError(result, "posix_spawn " + executablePath);
    }
    return ProcessLauncher(pid, pipeFDs[0], inputFDs[1]);
}

// The source is left with pid -1, no descriptors and no termination, so its destructor closes
// nothing that now belongs here.
ProcessLauncher::ProcessLauncher(ProcessLauncher&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outputFD_(std::exchange(other.outputFD_, -1)),
      inputFD_(std::exchange(other.inputFD_, -1)),
      termination_(std::exchange(other.termination_, std::nullopt)) {}

ProcessLauncher& ProcessLauncher::operator=(ProcessLauncher&& other) noexcept {
    if (this != &other) {
        closeOutput();
        closeStandardInput();
        pid_ = std::exchange(other.pid_, -1);
        outputFD_ = std::exchange(other.outputFD_, -1);
        inputFD_ = std::exchange(other.inputFD_, -1);
        termination_ = std::exchange(other.termination_, std::nullopt);
    }
    return *this;
}

ProcessLauncher::~ProcessLauncher() {
    closeOutput();
    closeStandardInput();
}

void ProcessLauncher::closeStandardInput() {
    if (inputFD_ >= 0) ::close(inputFD_);
    inputFD_ = -1;
}

void ProcessLauncher::closeOutput() {
    if (outputFD_ >= 0) ::close(outputFD_);
    outputFD_ = -1;
}

void ProcessLauncher::record(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        termination_ = ProcessTermination{ProcessTermination::Reason::uncaughtSignal, WTERMSIG(waitStatus)};
    } else {
        // waitpid is called without WUNTRACED, so a status that is no signal death is an exit.
        // SIGKILL gives uncaughtSignal with 9, and exit(3) gives exit with 3.
        termination_ = ProcessTermination{ProcessTermination::Reason::exit, WEXITSTATUS(waitStatus)};
    }
}

bool ProcessLauncher::isRunning() {
    if (pid_ < 0 || termination_) return false;
    int status = 0;
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == 0) return true;
    if (result == pid_) record(status);
    // A waitpid error also counts as not running and leaves termination_ empty; a later
    // waitUntilExit waits again and throws if that fails too.
    return false;
}

void ProcessLauncher::terminate() {
    // The pid must be positive: kill with 0 or -1 would signal a whole group or far more.
    if (pid_ > 0 && !termination_) ::kill(pid_, SIGTERM);
}

ProcessTermination ProcessLauncher::terminateAndReap(std::chrono::milliseconds grace) {
    constexpr std::chrono::milliseconds pollInterval{10};
    if (termination_) return *termination_;
    terminate();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // isRunning reaps the child once it has ended, and waitUntilExit then returns the recorded
    // result. The default grace of 1000 ms allows about 100 polls.
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Still unreaped, so the pid is still this child's.
            ::kill(pid_, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return waitUntilExit();
}

// A child blocked on a full output pipe does not end, so large piped output has to be drained
// before this wait or during it.
ProcessTermination ProcessLauncher::waitUntilExit() {
    if (termination_) return *termination_;
    if (pid_ < 0) throwSystemError(ECHILD, "waitpid of a process that was not launched");
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) throwSystemError(errno, "waitpid " + std::to_string(pid_));
    record(status);
    return *termination_;
}

bool ProcessLauncher::writeStandardInput(const std::string& text) {
    if (inputFD_ < 0) return false;
    // SIGPIPE is held back on this thread and taken away again.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    for (std::size_t offset = 0; offset < text.size();) {
        const ssize_t count = ::write(inputFD_, text.data() + offset, text.size() - offset);
        if (count > 0) {
            // write may accept only part: if 65536 of 100000 bytes go out, the next call offers
            // the remaining 34464.
            offset += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            written = false;
            break;
        }
    }
    const timespec immediately{0, 0};
    // The zero timeout takes a pending signal without waiting. This comes before the old mask
    // returns, or the signal could be delivered at that moment.
    while (sigtimedwait(&pipeSignal, nullptr, &immediately) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

std::string ProcessLauncher::readAllStandardOutput() {
    return readOutput(std::numeric_limits<std::size_t>::max());
}

std::string ProcessLauncher::readAvailableStandardOutput(std::size_t limit) {
    if (outputFD_ < 0) return {};
    const int flags = ::fcntl(outputFD_, F_GETFL);
    // The other flags are read first and kept. O_NONBLOCK makes readOutput stop at an empty pipe
    // with EAGAIN instead of waiting for a writer.
    if (flags < 0 || ::fcntl(outputFD_, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int code = errno;
        closeOutput();
        throwSystemError(code, "make output of " + std::to_string(pid_) + " non-blocking");
    }
    return readOutput(limit);
}

// Reads up to `limit` bytes, to the end of the pipe or, when it is non-blocking, to what it holds.
std::string ProcessLauncher::readOutput(std::size_t limit) {
    std::string text;
    if (outputFD_ < 0) return text;
    char buffer[4096];
    while (text.size() < limit) {
        // The request never exceeds what is left of the limit: for 10000 and full reads it asks
        // for 4096, 4096 and 1808 bytes.
        const ssize_t count = ::read(outputFD_, buffer, std::min(sizeof buffer, limit - text.size()));
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            const int code = errno;
            closeOutput();
            throwSystemError(code, "read output of " + std::to_string(pid_));
        }
    }
    // Closed even when the limit ended the loop; what is still in the pipe is given up, and a
    // later read returns an empty string.
    closeOutput();
    return text;
}

}  // namespace zolvat
