#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/CaseError.hpp"

namespace zolvat {

class ProcessLauncherError : public CaseError<ProcessLauncherError> {
public:
    ZOLVAT_ERROR_CASES(relativePath)
    ProcessLauncherError(Case kind, std::string message) : CaseError(kind, std::move(message)) {}
};

struct ProcessTermination {
    enum class Reason { exit, uncaughtSignal };

    Reason reason = Reason::exit;
    int status = 0;  // the exit code, or the signal that ended the process

    bool operator==(const ProcessTermination&) const = default;
};

// A child process started by absolute path with an argument vector; no shell and no PATH search,
// so no part of an argument is ever interpreted. Standard input is inherited unless piped;
// standard error is inherited unless discarded.
//
// Destroying the launcher closes its ends of the pipes; a child still running is left to run.
class ProcessLauncher {
public:
    enum class StandardOutput { pipe, discard };
    enum class StandardError { inherit, discard };
    // `own` starts the child as the leader of a new process group (its id is the child's pid),
    // so whatever it starts in turn can be signalled with it as one.
    enum class ProcessGroup { inherit, own };
    // `pipe` gives this process the write end of the child's standard input.
    enum class StandardInput { inherit, pipe };

    // How long a child asked to terminate may take before it is killed.
    static constexpr std::chrono::milliseconds terminationGrace{1000};

    // `arguments` follow the program name, which is passed as argv[0]. `environment` ("NAME=value"
    // entries) replaces this process's environment entirely when given. Throws ProcessLauncherError
    // for a relative path and std::system_error when the program cannot be started.
    static ProcessLauncher launch(const std::string& executablePath, const std::vector<std::string>& arguments,
                                  StandardOutput output = StandardOutput::discard,
                                  StandardError error = StandardError::inherit,
                                  const std::optional<std::vector<std::string>>& environment = std::nullopt,
                                  ProcessGroup group = ProcessGroup::inherit,
                                  StandardInput input = StandardInput::inherit);

    ProcessLauncher(ProcessLauncher&& other) noexcept;
    ProcessLauncher& operator=(ProcessLauncher&& other) noexcept;
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;
    ~ProcessLauncher();

    pid_t processIdentifier() const { return pid_; }

    // Also reaps a child that has ended, so it does not linger as a zombie.
    bool isRunning();
    // Sends SIGTERM unless the child has already been reaped (its pid may then belong to another).
    void terminate();
    // Ends the child for good: SIGTERM, SIGKILL when it still runs after `grace`, and reaps it, so
    // neither a child that ignores SIGTERM nor a zombie is left behind. Returns at once when it
    // was already reaped; throws std::system_error when it cannot be waited for.
    ProcessTermination terminateAndReap(std::chrono::milliseconds grace = terminationGrace);
    // Blocks until the child ends; returns at once when it was already reaped.
    ProcessTermination waitUntilExit();
    std::optional<ProcessTermination> termination() const { return termination_; }

    // The read end of the output pipe, -1 when output is discarded.
    int standardOutputDescriptor() const { return outputFD_; }
    // The write end of the input pipe, -1 when input is inherited or closed.
    int standardInputDescriptor() const { return inputFD_; }
    // Writes all of `text` to the input pipe; false when the child no longer reads (or the input
    // is not piped). A child that died cannot end this process with SIGPIPE.
    bool writeStandardInput(const std::string& text);
    // Closes the input pipe: the child reads the end of its input.
    void closeStandardInput();
    // Reads the output pipe to its end (the child closing its output) and closes it; "" when
    // output is discarded. Throws std::system_error when reading fails.
    std::string readAllStandardOutput();
    // Takes what the pipe holds right now, at most `limit` bytes, without waiting for more, and
    // closes it: for output read after the child ended, which a grandchild holding the pipe open
    // could otherwise keep unbounded and unfinished. Throws std::system_error when reading fails.
    std::string readAvailableStandardOutput(std::size_t limit);

private:
    ProcessLauncher(pid_t pid, int outputFD, int inputFD) : pid_(pid), outputFD_(outputFD), inputFD_(inputFD) {}
    void record(int waitStatus);
    void closeOutput();
    std::string readOutput(std::size_t limit);

    pid_t pid_ = -1;
    int outputFD_ = -1;
    int inputFD_ = -1;
    std::optional<ProcessTermination> termination_;
};

}  // namespace zolvat
