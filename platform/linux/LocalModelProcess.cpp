/*
 * Runs the model's child process and talks to it in lines over its standard input and output.
 * Construction launches the child and reads one line as its loading report; after that each
 * exchange writes one request and reads one line back. Both go through the same deadline-bound
 * reader, which keeps surplus bytes between calls. A failure in the pipe or the protocol ends the
 * child for good, so the owner needs a new object to go on.
 */
#include "platform/linux/LocalModelProcess.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zolvat::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An answer is a few kilobytes; a child that writes more is not answering.
constexpr std::size_t kMaximumAnswerBytes = 1 << 20;

// The status means a signal number or an exit code depending on the reason: 9 with uncaughtSignal
// reads “ended by signal 9”.
std::string endedDescription(const ProcessTermination& termination) {
    if (termination.reason == ProcessTermination::Reason::uncaughtSignal) {
        return "The model's process was ended by signal " + std::to_string(termination.status);
    }
    return "The model's process exited with status " + std::to_string(termination.status);
}

}  // namespace

LocalModelProcess::LocalModelProcess(const Launch& launch)
    : child_([&] {
          try {
              return ProcessLauncher::launch(launch.program.string(),
                                             {launch.model.string(), std::to_string(launch.addressSpaceLimitBytes)},
                                             ProcessLauncher::StandardOutput::pipe,
                                             ProcessLauncher::StandardError::discard, std::nullopt,
                                             ProcessLauncher::ProcessGroup::inherit,
                                             ProcessLauncher::StandardInput::pipe);
          } catch (const std::exception& error) {
              throw LanguageModelError(LanguageModelError::Case::unavailable,
                                       std::string("The model's process could not start: ") + error.what());
          }
      }()) {
    // If anything from here on throws, the destructor does not run for the half-built object, so
    // the failing path itself has to stop and reap the child.
    const std::string line = readLine(SteadyClock::now() + launch.loadTimeLimit, LanguageModelError::Case::unavailable);
    LocalModelAnswer report;
    try {
        report = decodeLocalModelAnswer(line);
    } catch (const LocalModelProtocolError& error) {
        fail(LanguageModelError::Case::unavailable, error.what());
    }
    if (report.failure) fail(LanguageModelError::Case::unavailable, report.description);
    engineDescription_ = report.description;
}

LocalModelProcess::~LocalModelProcess() {
    // Closing the input first lets the child see the end of its requests and leave by itself
    // within the 500 ms. An exception must not escape a destructor, hence the empty handler.
    child_.closeStandardInput();
    try {
        child_.terminateAndReap(std::chrono::milliseconds(500));
    } catch (const std::exception&) {
    }
}

// Marks the process unusable before anything else, then ends the child with no grace. Errors from
// reaping are swallowed so that the caller gets the original failure.
void LocalModelProcess::fail(LanguageModelError::Case failure, const std::string& description) {
    usable_ = false;
    child_.closeStandardInput();
    try {
        child_.terminateAndReap(std::chrono::milliseconds(0));
    } catch (const std::exception&) {
    }
    throw LanguageModelError(failure, description);
}

std::string LocalModelProcess::readLine(SteadyClock::time_point deadline, LanguageModelError::Case failure) {
    const int descriptor = child_.standardOutputDescriptor();
    for (;;) {
        // Looked for before any waiting, since an earlier read may already have brought a whole
        // line. What follows the newline stays in `pending_` for the next call.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (pending_.size() > kMaximumAnswerBytes) fail(failure, "The model's process wrote an answer too long to read");
        // Recomputed on every pass, so interrupted waits and partial reads cannot extend the
        // deadline. Less than a millisecond left truncates to 0 and counts as expired.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (remaining.count() <= 0) {
            fail(failure, "The model's process did not answer in time and was stopped");
        }
        pollfd watched{descriptor, POLLIN, 0};
        // Capped at a minute to fit poll's int; with 123 s left, the waits are at most 60, 60 and
        // 3 s. A wait that runs out just loops back to the deadline check.
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(remaining.count(), 60'000)));
        if (ready < 0 && errno != EINTR) fail(failure, std::string("Reading the model's process failed: ") + std::strerror(errno));
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            pending_.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            // End of output: an unfinished line is dropped. The child gets 500 ms here, unlike in
            // `fail`, so that its own exit status can become the description.
            usable_ = false;
            child_.closeStandardInput();
            std::string description = "The model's process ended";
            try {
                description = endedDescription(child_.terminateAndReap(std::chrono::milliseconds(500)));
            } catch (const std::exception&) {
            }
            throw LanguageModelError(failure, description);
        } else if (errno != EINTR && errno != EAGAIN) {
            fail(failure, std::string("Reading the model's process failed: ") + std::strerror(errno));
        }
    }
}

LocalModelAnswer LocalModelProcess::exchange(const LocalModelRequest& request) {
    if (!usable_) throw LanguageModelError(LanguageModelError::Case::generationFailed, "The model's process has ended");
    // Set before the request is written: a limit of 120 s gives a deadline 123 s from now.
    const auto deadline = SteadyClock::now() + request.timeLimit + answerGrace;
    if (!child_.writeStandardInput(encodeLocalModelRequest(request))) {
        fail(LanguageModelError::Case::generationFailed, "The model's process no longer takes requests");
    }
    const std::string line = readLine(deadline, LanguageModelError::Case::generationFailed);
    try {
        // An answer that reports a failure is returned like any other and leaves the process
        // usable; only an undecodable line ends it.
        return decodeLocalModelAnswer(line);
    } catch (const LocalModelProtocolError& error) {
        fail(LanguageModelError::Case::generationFailed, error.what());
    }
}

}  // namespace zolvat::platform
