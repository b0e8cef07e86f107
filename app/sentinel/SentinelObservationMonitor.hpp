#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/sentinel/SentinelObservationMonitoring.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "base/SerialQueue.hpp"
#include "core/sentinel/AuthorizedSentinelPlan.hpp"
#include "core/sentinel/SentinelObservations.hpp"
#include "platform/Workspace.hpp"

namespace zolvat {

// Samples the targets of one armed plan every 2 seconds and hands raw observations to its
// handlers: the exact application of each process-exit clause, the file of each stable-file
// clause and, at most every 15 seconds, the destination folder of each transfer clause. It judges
// nothing; the monitoring session does. Files are read and hashed on a worker queue, and every
// handler runs on the main loop, in plan order within one sampling.
class SentinelObservationMonitor final : public SentinelObservationMonitoring {
public:
    using Handlers = SentinelObservationHandlers;

    static constexpr double tickInterval = 2;
    static constexpr double transferSampleInterval = 15;
    // Ticks further apart than this (on the clock that counts through sleep) mean the computer
    // slept or the loop stood still: the reads before tell nothing about the time between.
    static constexpr double interruptionGap = 3 * tickInterval;

    SentinelObservationMonitor(MainLoop& mainLoop, const Clock& clock, platform::Workspace& workspace,
                               AuthorizedSentinelPlan plan, Handlers handlers);
    ~SentinelObservationMonitor() override;

    // The termination observation, one sampling of every kind at once, then the timer. Does
    // nothing while running.
    void start() override;
    // Ends the timer and the observation; a file or transfer pass in flight still delivers.
    void stop() override;
    bool isRunning() const { return timer_.isValid(); }

    // Blocks until the worker has finished the passes submitted so far; their results are then
    // posted to the main loop.
    void waitForBackgroundPasses();

    // A trusted read of a regular file that no symbolic link leads to; absent otherwise. The
    // content is hashed only when the condition expects a digest.
    static std::optional<SentinelFileSnapshot> makeFileSnapshot(const SentinelFileCondition& condition, Date now);
    // Digests are recorded only for files that did not change while read: one that matches the
    // manifest at once, one that does not (or is larger than its item) only once it is also
    // unchanged since `previousPass`, the clause's snapshot of the pass before.
    static SentinelTransferSnapshot makeTransferSnapshot(
        const SentinelTransferCondition& condition, Date now,
        const std::optional<SentinelTransferSnapshot>& previousPass = std::nullopt);
    // The SHA-256 of a file's content as 64 lower-case hexadecimal digits; absent when unreadable.
    static std::optional<std::string> sha256Hex(const std::string& path);

private:
    // What a pass needs after the monitor may be gone: it keeps these alive until it delivered.
    struct Shared {
        Handlers handlers;
        bool isSamplingFiles = false;
        bool isSamplingTransfers = false;
        // Each transfer clause's latest snapshot, to tell a settled file from one still arriving.
        std::map<UUID, SentinelTransferSnapshot> previousTransferPasses;
        // Counts the interruptions; a pass begun before the latest one is dropped when it arrives,
        // as its reads may come from before a sleep.
        std::uint64_t readingPeriod = 0;
    };

    // The processes whose end the workspace has told and whose notice is still on its way to the
    // main loop: the listing may no longer hold them, yet their identity is not lost.
    struct EndsInFlight;

    void tick();
    // A sleep or a stall: drops the reads in flight and the transfers' previous passes, and tells
    // the handlers that every quiet period starts again.
    void restartReadingPeriod();
    void observeSleepAndWake();
    void sampleProcesses();
    void handleApplicationTermination(const platform::RunningApplication& application);
    void sampleFiles();
    void sampleTransfers(Date now);

    MainLoop& mainLoop_;
    const Clock& clock_;
    platform::Workspace& workspace_;
    AuthorizedSentinelPlan plan_;
    std::shared_ptr<Shared> shared_;
    Timer timer_;
    std::optional<platform::NotificationObserverToken> terminationObserver_;
    std::vector<platform::NotificationObserverToken> sleepObservers_;
    std::optional<double> lastTickContinuousSeconds_;
    std::optional<Date> lastTransferSampleAt_;
    // Cleared when the monitor goes, so a termination notice posted to the loop is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<EndsInFlight> endsInFlight_;
    SerialQueue queue_{"com.mervadon.zolvat.sentinel-observations"};
};

}  // namespace zolvat
