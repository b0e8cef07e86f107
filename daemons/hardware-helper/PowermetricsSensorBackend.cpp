/*
 * Runs the tool once per call and turns its plist output into power samples, or into a state that
 * tells why there are none. A run admits the executable, starts it in its own process group,
 * drains its pipe while a second thread guards the same deadline, waits for the exit, stops the
 * watchdog, reaps the child and admits the file again before looking at the output. The child's
 * pid doubles as the group id for the reader and the watchdog, so reaping has to come after both
 * are done.
 */
#include "daemons/hardware-helper/PowermetricsSensorBackend.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/ProcessLauncher.hpp"
#include "core/sensors/HardwareProbeCache.hpp"
#include "core/sensors/PowermetricsPowerDecoder.hpp"

namespace zolvat {
namespace {

using PowermetricsProbeState = HardwareSensorProbeState;
using PowermetricsOutcome = PowermetricsSensorBackend::Outcome;
namespace Admission = PowermetricsExecutableAdmission;

// Keeps the rule that an outcome without qualification carries no samples.
PowermetricsOutcome failed(PowermetricsProbeState state, Date at) { return PowermetricsOutcome{{}, state, at}; }

using SteadyTime = std::chrono::steady_clock::time_point;

// Kills the tool's process group once its deadline passes, unless cancelled first. The tool is
// not reaped before the watchdog is cancelled, so its group id cannot have passed to another.
class Watchdog {
public:
    // The thread is started in the body, once the lock, the condition and both flags exist. It
    // holds `this`, so the watchdog must stay where it was built until cancel() has joined the
    // thread.
    Watchdog(pid_t processGroup, SteadyTime deadline) {
        thread_ = std::thread([this, processGroup, deadline] {
            std::unique_lock lock(lock_);
            // False means the deadline passed with `cancelled_` still unset. A spurious wakeup
            // does not kill, and a cancellation made before the thread starts to wait is seen at
            // once.
            if (!wake_.wait_until(lock, deadline, [this] { return cancelled_; })) {
                ::kill(-processGroup, SIGKILL);
                fired_ = true;
            }
        });
    }
    ~Watchdog() { cancel(); }

    // Runs twice in a normal run, from sample() and then from the destructor; the second call
    // finds nothing to join. The lock is released before the join because the thread needs it to
    // wake and finish, and the join is what lets fired() read its flag without a lock.
    void cancel() {
        {
            std::lock_guard lock(lock_);
            cancelled_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Whether the deadline came before the cancellation; read after cancel().
    bool fired() const { return fired_; }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Blocks until the child has ended, leaving it to be reaped.
void waitForExitWithoutReaping(pid_t child) {
    // WNOWAIT leaves the ended child as a zombie, which keeps its pid, and so the group id,
    // reserved for the watchdog. Only an interrupted wait is repeated; any other error ends the
    // loop.
    siginfo_t information{};
    while (::waitid(P_PID, static_cast<id_t>(child), &information, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

}  // namespace

const std::vector<std::string>& PowermetricsSensorBackend::arguments() {
    // One sample over 1000 ms, so a 2.5 s watchdog leaves about 1.5 s for starting up and writing
    // the plist.
    static const std::vector<std::string> list = {"-n", "1", "-i", "1000", "-f", "plist",
                                                  "-s", "cpu_power,gpu_power,ane_power"};
    return list;
}

const std::vector<std::string>& PowermetricsSensorBackend::childEnvironment() {
    static const std::vector<std::string> list = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C"};
    return list;
}

PowermetricsSensorBackend::Environment PowermetricsSensorBackend::hostEnvironment(
    const platform::SystemExecutableExaminer& examiner) {
    // The lambda holds `examiner` by reference, so the examiner must outlive every backend built
    // from this environment.
    return Environment{Admission::executablePath, [&examiner] { return Admission::snapshot(examiner); },
                       &SystemClock::shared(), 2.5};
}

PowermetricsSensorBackend::PowermetricsSensorBackend(Environment environment) : environment_(std::move(environment)) {}

std::pair<PowermetricsOutcome, Date> PowermetricsSensorBackend::produceCachedOutcome() const {
    auto outcome = sample();
    // Copied first, because the outcome is moved from while the pair is being built.
    const Date observedAt = outcome.observedAt;
    return {std::move(outcome), observedAt};
}

PowermetricsSensorBackend::OutputRead PowermetricsSensorBackend::readBoundedOutput(int descriptor, pid_t processGroup,
                                                                                   SteadyTime deadline) {
    // A negative pid addresses the whole group, so children the tool started in it die too.
    auto killGroup = [processGroup] { ::kill(-processGroup, SIGKILL); };
    // The limit equals 32 full chunks of 65536 bytes. Output of exactly that size passes, and one
    // byte more makes append() refuse.
    BoundedDataBuffer buffer(static_cast<std::int64_t>(outputLimit));
    std::string chunk(readChunkSize, '\0');
    for (;;) {
        // Waits for output only until the deadline: a process that escaped the group can keep
        // the pipe open, but not the reader.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Rounding up turns a remaining 0.4 ms into a 1 ms wait instead of 0, so the read gives up
        // only once the deadline is really reached.
        if (remaining.count() <= 0) {
            killGroup();
            return PastDeadline{};
        }
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(remaining.count()));
        // A timed-out poll goes back to the top, where the deadline check does the killing.
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            killGroup();
            return ReadFailure{};
        }
        // The poll's event flags need no look: after a hangup or an error this read yields the
        // remaining bytes, the end or the failure itself.
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            killGroup();
            return ReadFailure{};
        }
        // The end means that the write side is closed, not that the child has exited, so the
        // caller still has to wait for it.
        if (count == 0) return buffer.data();
        if (!buffer.append(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) {
            killGroup();
            return OverLimit{};
        }
    }
}

PowermetricsOutcome PowermetricsSensorBackend::sample() const {
    const Clock& clock = *environment_.clock;
    const auto before = environment_.admission();
    if (!before) return failed(PowermetricsProbeState::integrityRejected, clock.now());

    // Taken before the launch, so that startedAt and endedAt enclose the whole measurement when
    // the samples' time is checked.
    const Date startedAt = clock.now();
    std::optional<ProcessLauncher> child;
    try {
        child.emplace(ProcessLauncher::launch(environment_.executablePath, arguments(),
                                              ProcessLauncher::StandardOutput::pipe,
                                              ProcessLauncher::StandardError::discard, childEnvironment(),
                                              ProcessLauncher::ProcessGroup::own));
    } catch (const std::exception&) {
        return failed(PowermetricsProbeState::executionFailed, clock.now());
    }

    const pid_t pid = child->processIdentifier();
    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the run. The reader and the watchdog share this one value.
    const SteadyTime deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(environment_.watchdogInterval));
    OutputRead output;
    bool pastDeadline = false;
    std::optional<ProcessTermination> termination;
    {
        Watchdog watchdog(pid, deadline);
        output = readBoundedOutput(child->standardOutputDescriptor(), pid, deadline);
        // A tool that closes its output but keeps running is still bounded here, since the
        // watchdog stays armed until the next line.
        waitForExitWithoutReaping(pid);
        watchdog.cancel();
        // The deadline ended the run, whether it killed the tool or what the tool left holding
        // its output open.
        pastDeadline = watchdog.fired() || std::holds_alternative<PastDeadline>(output);
    }
    try {
        // Reaping frees the pid, so it comes only after the watchdog is stopped. A throw leaves
        // `termination` empty, which becomes executionFailed below.
        termination = child->waitUntilExit();
    } catch (const std::exception&) {
    }
    const Date endedAt = clock.now();
    const auto after = environment_.admission();

    // Comes ahead of the other results: a run that timed out and whose file also changed is
    // reported as integrityRejected.
    if (!after || !TrustedSystemExecutablePolicy::admits(before->evidence, before->fileIdentity, after->evidence,
                                                          after->fileIdentity, Admission::executablePath,
                                                          Admission::expectedSigningIdentifier)) {
        return failed(PowermetricsProbeState::integrityRejected, endedAt);
    }
    // The read's own failures come before the exit status, because the reader kills the group in
    // both cases. Over the limit, the child may end by SIGKILL, which would otherwise be reported
    // as timedOut instead of invalidPayload.
    if (std::holds_alternative<ReadFailure>(output)) return failed(PowermetricsProbeState::executionFailed, endedAt);
    if (std::holds_alternative<OverLimit>(output)) return failed(PowermetricsProbeState::invalidPayload, endedAt);
    if (pastDeadline) return failed(PowermetricsProbeState::timedOut, endedAt);
    if (!termination) return failed(PowermetricsProbeState::executionFailed, endedAt);
    if (termination->reason == ProcessTermination::Reason::uncaughtSignal) {
        return failed(termination->status == SIGKILL ? PowermetricsProbeState::timedOut : PowermetricsProbeState::executionFailed, endedAt);
    }
    if (termination->status != 0) return failed(PowermetricsProbeState::executionFailed, endedAt);

    try {
        // The variant can only hold the string here: the two read failures have returned, and
        // PastDeadline has set `pastDeadline`.
        auto samples = PowermetricsPowerDecoder::decode(std::get<std::string>(output), endedAt);
        // Worked out before the samples are moved into the outcome. A throw here or in the decoder
        // discards the samples.
        const Date capturedAt = PowermetricsSnapshotQualification::observedAt(samples, startedAt, endedAt);
        return PowermetricsOutcome{std::move(samples), PowermetricsProbeState::qualified, capturedAt};
    } catch (const std::exception&) {
        return failed(PowermetricsProbeState::invalidPayload, endedAt);
    }
}

}  // namespace zolvat
