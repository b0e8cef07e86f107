/*
 * Watches what a plan's conditions name and reports it to the handlers. start() takes a first
 * sample of everything, and a repeating timer takes the later ones. Processes are read directly
 * and their ends also arrive as notices, while files and transfers are examined on a background
 * queue that posts its results back to the main loop. Queued work holds the shared state and not
 * the monitor, so it can finish after the monitor is gone. An interruption starts a new reading
 * period, and file or transfer results begun in an older one are dropped.
 */
#include "app/sentinel/SentinelObservationMonitor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/Crypto.hpp"
#include "base/Files.hpp"
#include "core/records/TextChecks.hpp"
#include "core/sentinel/SentinelObservationEvaluator.hpp"

namespace zolvat {

namespace {

// Size and modification time are the pair compared to decide whether a file changed between two
// looks.
struct FileMetadata {
    std::int64_t byteCount = 0;
    Date modificationDate;
};

// A regular file, not a symbolic link, read without following one.
std::optional<FileMetadata> regularFileMetadata(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Later checks compare these dates for exact equality. That works because each reading goes
    // through this same conversion, so an untouched file gives the same value again.
    double seconds = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return FileMetadata{static_cast<std::int64_t>(info.st_size), Date::fromTimeIntervalSince1970(seconds)};
}

// The path without a trailing "/" (the root stays "/").
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// True when no symbolic link lies anywhere on the path.
bool resolvesToItself(const std::string& path) {
    // realpath fails for a path that does not exist, which therefore counts as not resolving to
    // itself. If "/data/link" points to "/srv", then "/data/link/a" resolves to "/srv/a" and is
    // refused; so is a path that still contains "..".
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr && withoutTrailingSlash(path) == resolved;
}

// Copies the id and payload of each clause of one kind, so that a background pass works on its own
// data and need not reach into the monitor's plan.
template <class Entry>
std::vector<Entry> clausesOf(const AuthorizedSentinelPlan& plan) {
    std::vector<Entry> out;
    for (const auto& clause : plan.conditions) {
        if (const auto* payload = std::get_if<typename Entry::Case>(&clause.condition.value)) out.push_back({clause.id, *payload});
    }
    return out;
}

// clausesOf() fills this by position, so the id must stay ahead of the condition; the same holds
// for TransferEntry.
struct FileEntry {
    using Case = SentinelCondition::FileStable;
    UUID id;
    Case condition;
};

struct TransferEntry {
    using Case = SentinelCondition::TransferComplete;
    UUID id;
    Case condition;
};

}  // namespace

// Filled on the workspace's thread as it tells an end, emptied on the main loop once handled.
struct SentinelObservationMonitor::EndsInFlight {
    std::mutex mutex;
    // A multiset, because the same identifier can be told again before the first notice is
    // handled. Each add() is matched by one remove().
    std::multiset<std::int32_t> processIdentifiers;

    void add(std::int32_t processIdentifier) {
        std::lock_guard lock(mutex);
        processIdentifiers.insert(processIdentifier);
    }
    void remove(std::int32_t processIdentifier) {
        std::lock_guard lock(mutex);
        if (auto found = processIdentifiers.find(processIdentifier); found != processIdentifiers.end()) {
            // Erasing by iterator takes out one occurrence: with 42 held twice, one remains.
            // Erasing by value would drop both and forget the notice still on its way.
            processIdentifiers.erase(found);
        }
    }
    bool contains(std::int32_t processIdentifier) {
        std::lock_guard lock(mutex);
        return processIdentifiers.count(processIdentifier) != 0;
    }
};

// Nothing is observed until start(). The handlers go into the shared state, where passes still
// running in the background can reach them.
SentinelObservationMonitor::SentinelObservationMonitor(MainLoop& mainLoop, const Clock& clock,
                                                       platform::Workspace& workspace, AuthorizedSentinelPlan plan,
                                                       Handlers handlers)
    : mainLoop_(mainLoop),
      clock_(clock),
      workspace_(workspace),
      plan_(std::move(plan)),
      shared_(std::make_shared<Shared>(Shared{std::move(handlers), false, false, {}, 0})),
      endsInFlight_(std::make_shared<EndsInFlight>()) {}

// Stopping ends new callbacks, and the cleared flag turns away those already posted to the main
// loop.
SentinelObservationMonitor::~SentinelObservationMonitor() {
    stop();
    *alive_ = false;
}

// A second call while the timer runs does nothing. The observers are registered before the first
// sample, so a process that ends between the two is still reported, and sampleProcesses() needs
// the termination observer to be set.
void SentinelObservationMonitor::start() {
    if (timer_.isValid()) return;
    std::weak_ptr<bool> alive = alive_;
    // Only the plan's own processes are watched; a plan without one watches none.
    std::vector<std::int32_t> watched;
    for (const auto& clause : plan_.conditions) {
        if (const auto* process = std::get_if<SentinelCondition::ProcessExited>(&clause.condition.value)) {
            watched.push_back(process->identity.processIdentifier);
        }
    }
    // Runs on the workspace's thread, which may outlive the monitor: it reaches only what it holds.
    if (!watched.empty()) {
        terminationObserver_ = workspace_.addProcessTerminationObserver(
            std::move(watched),
            [this, alive, &mainLoop = mainLoop_, endsInFlight = endsInFlight_](const platform::RunningApplication& app) {
                // Noted before the post, so that a sample taken while the notice waits in the loop
                // finds the end already on its way.
                endsInFlight->add(app.processIdentifier);
                mainLoop.post([this, alive, app, endsInFlight] {
                    // The flag is tested before the monitor is touched, since the captured pointer
                    // may be stale by then. The identifier is removed only after handling, and
                    // also when the monitor is gone.
                    if (auto flag = alive.lock(); flag && *flag) handleApplicationTermination(app);
                    endsInFlight->remove(app.processIdentifier);
                });
            });
    }
    observeSleepAndWake();
    // Gives the first tick something to measure its gap from.
    lastTickContinuousSeconds_ = clock_.continuousSeconds();
    sampleProcesses();
    sampleFiles();
    sampleTransfers(clock_.now());
    // Sampling has already happened once above, so the first evidence does not wait for a whole
    // interval.
    timer_ = mainLoop_.scheduleTimer(Seconds(tickInterval), TimerRepeat::repeating, [this] { tick(); });
}

// Can be called repeatedly. Passes already queued are not cancelled and still post their results;
// the supervisor ignores them by its generation check.
void SentinelObservationMonitor::stop() {
    timer_.invalidate();
    if (terminationObserver_) {
        workspace_.removeObserver(*terminationObserver_);
        terminationObserver_.reset();
    }
    for (const auto& token : sleepObservers_) workspace_.removeObserver(token);
    sleepObservers_.clear();
}

void SentinelObservationMonitor::observeSleepAndWake() {
    std::weak_ptr<bool> alive = alive_;
    // Both edges begin a new period, so readings from before and after a sleep cannot be joined. A
    // pass begun in period 4 finds period 6 once both notices are handled, and its result is
    // dropped; one begun between the two is dropped as well.
    for (auto name : {platform::WorkspaceNotification::willSleep, platform::WorkspaceNotification::didWake}) {
        sleepObservers_.push_back(workspace_.addObserver(name, [this, alive, &mainLoop = mainLoop_] {
            mainLoop.post([this, alive] {
                if (auto flag = alive.lock(); flag && *flag && isRunning()) restartReadingPeriod();
            });
        }));
    }
}

// Raising the number invalidates passes still running, and clearing the earlier passes means that
// a transfer file needs two new looks before it counts as settled. The handler then lets the
// session restart its own quiet periods.
void SentinelObservationMonitor::restartReadingPeriod() {
    ++shared_->readingPeriod;
    shared_->previousTransferPasses.clear();
    if (shared_->handlers.observationInterrupted) shared_->handlers.observationInterrupted();
}

// An idle queue means that the passes have posted their results, not that the handlers have seen
// them; the main loop still has to turn for that.
void SentinelObservationMonitor::waitForBackgroundPasses() { queue_.waitUntilIdle(); }

void SentinelObservationMonitor::tick() {
    const double continuous = clock_.continuousSeconds();
    // Catches an interruption that no notice announced, such as ticks held up for longer than the
    // gap. It comes before the sampling so that the new passes carry the new period.
    if (lastTickContinuousSeconds_ && continuous - *lastTickContinuousSeconds_ > interruptionGap) {
        restartReadingPeriod();
    }
    lastTickContinuousSeconds_ = continuous;
    // Expiry is judged before new samples are taken. The handler may stop this monitor during the
    // call, which is why the supervisor puts off destroying it until the loop turns.
    if (shared_->handlers.tick) shared_->handlers.tick(clock_.now());
    sampleProcesses();
    sampleFiles();
    sampleTransfers(clock_.now());
}

void SentinelObservationMonitor::sampleProcesses() {
    // The listing reads every process of the user: only a plan that watches one needs it.
    if (!terminationObserver_) return;
    // One listing serves all clauses, so they are judged against the same moment.
    std::vector<platform::RunningApplication> running = workspace_.runningApplications();
    for (const auto& clause : plan_.conditions) {
        const auto* process = std::get_if<SentinelCondition::ProcessExited>(&clause.condition.value);
        if (process == nullptr) continue;
        const SentinelProcessIdentity& identity = process->identity;
        // Begins with the plan's own identity and the unavailable state, which is what gets
        // reported if the process is neither listed nor known to be ending.
        SentinelProcessObservation observation{identity.processIdentifier, identity.executableURL, identity.startedAt,
                                               clock_.now(), SentinelProcessState::unavailable()};
        bool listed = false;
        // Matching by identifier alone: the evaluator tells a reused identifier by its executable
        // and launch date.
        for (const auto& app : running) {
            if (app.processIdentifier != identity.processIdentifier) continue;
            // What was really seen replaces the plan's values, even when it is nothing. Keeping
            // the expected path here would make an unknown executable look like a match.
            observation.executableURL = app.executablePath ? std::optional(URL::fileURLWithPath(*app.executablePath))
                                                           : std::nullopt;
            observation.startedAt = app.launchDate;
            // A listed process marked as terminated is not reported as exited; that state comes
            // only from the termination notice.
            observation.state = app.isTerminated ? SentinelProcessState::unavailable() : SentinelProcessState::running();
            listed = true;
            break;
        }
        // Gone from the listing because it ended: the notice on its way reports that end.
        if (!listed && endsInFlight_->contains(identity.processIdentifier)) continue;
        shared_->handlers.process(clause.id, observation);
    }
}

// Several clauses may watch the same identifier, so the loop goes on after a match and each of
// them is told.
void SentinelObservationMonitor::handleApplicationTermination(const platform::RunningApplication& app) {
    // No exit status comes with the notice: the end is proven, success is not.
    for (const auto& clause : plan_.conditions) {
        const auto* process = std::get_if<SentinelCondition::ProcessExited>(&clause.condition.value);
        if (process == nullptr || process->identity.processIdentifier != app.processIdentifier) continue;
        shared_->handlers.process(
            clause.id, SentinelProcessObservation{
                           app.processIdentifier,
                           app.executablePath ? std::optional(URL::fileURLWithPath(*app.executablePath)) : std::nullopt,
                           app.launchDate, clock_.now(), SentinelProcessState::exited(std::nullopt)});
    }
}

void SentinelObservationMonitor::sampleFiles() {
    // One pass at a time. If hashing a large file takes several ticks, those ticks skip the files
    // and passes do not pile up in the queue.
    if (shared_->isSamplingFiles) return;
    auto entries = clausesOf<FileEntry>(plan_);
    if (entries.empty()) return;
    shared_->isSamplingFiles = true;
    // The closure refers to the main loop and the clock without owning them, so both must outlive
    // the passes in the queue.
    queue_.submit([entries = std::move(entries), shared = shared_, &mainLoop = mainLoop_, &clock = clock_,
                   period = shared_->readingPeriod] {
        struct Result {
            UUID id;
            Date observedAt;
            std::optional<SentinelFileSnapshot> snapshot;
        };
        std::vector<Result> results;
        for (const auto& entry : entries) {
            // Read anew for each file, since hashing the one before may have taken long enough to
            // make a shared time wrong.
            Date now = clock.now();
            results.push_back({entry.id, now, makeFileSnapshot(entry.condition.file, now)});
        }
        mainLoop.post([shared, period, results = std::move(results)] {
            // Cleared before the period is compared. If a dropped pass left it set, no file would
            // be sampled again.
            shared->isSamplingFiles = false;
            if (period != shared->readingPeriod) return;
            for (const auto& result : results) shared->handlers.file(result.id, result.observedAt, result.snapshot);
        });
    });
}

void SentinelObservationMonitor::sampleTransfers(Date now) {
    if (shared_->isSamplingTransfers) return;
    // Transfers are read less often than the ticks come, and a tick that falls too early returns
    // without moving the last sample time.
    if (lastTransferSampleAt_ && now.timeIntervalSince(*lastTransferSampleAt_) < transferSampleInterval) return;
    auto entries = clausesOf<TransferEntry>(plan_);
    if (entries.empty()) return;
    lastTransferSampleAt_ = now;
    shared_->isSamplingTransfers = true;
    // Copied on the main loop, where the shared map is also changed, so the background pass reads
    // no shared map. The entries match the conditions by index, and an empty one means that there
    // is nothing to compare with yet.
    std::vector<std::optional<SentinelTransferSnapshot>> previousPasses;
    for (const auto& entry : entries) {
        auto found = shared_->previousTransferPasses.find(entry.id);
        previousPasses.push_back(found == shared_->previousTransferPasses.end() ? std::nullopt
                                                                                 : std::optional(found->second));
    }
    queue_.submit([entries = std::move(entries), previousPasses = std::move(previousPasses), shared = shared_,
                   &mainLoop = mainLoop_, now, period = shared_->readingPeriod] {
        std::vector<std::pair<UUID, SentinelTransferSnapshot>> results;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            results.emplace_back(entries[i].id, makeTransferSnapshot(entries[i].condition.transfer, now, previousPasses[i]));
        }
        mainLoop.post([shared, period, results = std::move(results)] {
            shared->isSamplingTransfers = false;
            // A result from an older period must not enter the map either: restartReadingPeriod()
            // has cleared it, and an old entry would let a file count as settled across the
            // interruption.
            if (period != shared->readingPeriod) return;
            // The new snapshots are stored before a handler is called, and the next pass compares
            // with them.
            for (const auto& [id, snapshot] : results) shared->previousTransferPasses.insert_or_assign(id, snapshot);
            for (const auto& [id, snapshot] : results) shared->handlers.transfer(id, snapshot);
        });
    });
}

// A file that cannot be opened, is not accepted as regular or cannot be read through gives no
// digest, and the callers treat that as not observed rather than as a mismatch.
std::optional<std::string> SentinelObservationMonitor::sha256Hex(const std::string& path) {
    std::optional<Files::OpenedFile> file;
    try {
        // The file may have been swapped for a FIFO since it was examined; that must not hang the pass.
        file = Files::openRegularFileForReading(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (!file) return std::nullopt;
    std::optional<Bytes> digest = Crypto::sha256OfFile(file->descriptor.get());
    if (!digest) return std::nullopt;
    return hexEncodedDigest(*digest);
}

// Nothing is returned unless the file can be fully vouched for: a local path without symbolic
// links, a regular file and, where the condition expects a digest, a readable one. The digest is
// computed only in that last case, which spares the other conditions a full read on each pass.
std::optional<SentinelFileSnapshot> SentinelObservationMonitor::makeFileSnapshot(const SentinelFileCondition& condition,
                                                                                 Date now) {
    URL url = condition.fileURL.standardized();
    std::optional<std::string> path = url.filePath();
    if (!path || !resolvesToItself(*path)) return std::nullopt;
    std::optional<FileMetadata> metadata = regularFileMetadata(*path);
    if (!metadata) return std::nullopt;
    std::optional<std::string> digest;
    if (condition.expectedSHA256) {
        digest = sha256Hex(*path);
        if (!digest) return std::nullopt;
    }
    return SentinelFileSnapshot{url, now, metadata->byteCount, metadata->modificationDate, digest, true};
}

// Works in three steps: collect size and date of each item, wait until all are complete enough,
// then hash. A return before the last step hands back the sizes and dates found so far without
// digests, and the next pass can compare with those.
SentinelTransferSnapshot SentinelObservationMonitor::makeTransferSnapshot(
    const SentinelTransferCondition& condition, Date now, const std::optional<SentinelTransferSnapshot>& previousPass) {
    SentinelTransferSnapshot snapshot{now, {}, false, {}};
    const URL root = condition.destinationDirectory.standardized();
    const std::optional<std::string> rootPath = root.filePath();
    for (const auto& item : condition.items) {
        // Without every digest the transfer can never be verified: read nothing.
        if (!item.expectedSHA256) return snapshot;
    }
    if (!rootPath) return snapshot;
    // The closing slash keeps neighbours out: with the root "/data/in", the path "/data/inbox/a"
    // does not start with "/data/in/". The root folder is treated apart because adding a slash
    // would give "//", which no path would match.
    const std::string prefix = withoutTrailingSlash(*rootPath) == "/" ? "/" : withoutTrailingSlash(*rootPath) + "/";

    auto& files = snapshot.filesByRelativePath;
    for (const auto& item : condition.items) {
        URL candidate = root.appendingPath(item.relativePath).standardized();
        std::optional<std::string> path = candidate.filePath();
        // A relative path that leaves the folder, or passes a symbolic link, is never read.
        if (!path || path->rfind(prefix, 0) != 0 || !resolvesToItself(*path)) continue;
        std::optional<FileMetadata> metadata = regularFileMetadata(*path);
        if (!metadata) continue;
        // Stored without a digest, which only the last step adds.
        files[item.relativePath] =
            SentinelFileSnapshot{candidate, now, metadata->byteCount, metadata->modificationDate, std::nullopt, true};
    }

    // Unchanged since the previous pass: the file has stopped changing, whatever it holds.
    auto settled = [&](const std::string& relativePath, const SentinelFileSnapshot& entry) {
        // On the first pass, and on the first after an interruption, nothing is settled.
        if (!previousPass) return false;
        auto before = previousPass->filesByRelativePath.find(relativePath);
        return before != previousPass->filesByRelativePath.end() && before->second.fileURL == entry.fileURL &&
               before->second.byteCount == entry.byteCount &&
               before->second.modificationDate == entry.modificationDate;
    };
    // Hash only once every item is present with its exact size, or larger and settled.
    if (files.empty()) return snapshot;
    for (const auto& item : condition.items) {
        auto entry = files.find(item.relativePath);
        // For an expected 100 bytes, a file of 60 ends the pass here and one of 100 goes on. One
        // of 140 goes on only if its location, size and date are those of the previous pass.
        if (entry == files.end() || entry->second.byteCount < item.expectedByteCount) return snapshot;
        if (entry->second.byteCount > item.expectedByteCount && !settled(item.relativePath, entry->second)) return snapshot;
    }
    for (const auto& item : condition.items) {
        // The loop above returned unless every item had an entry, so this lookup cannot fail. The
        // path exists too, because only candidates with a file path were stored.
        SentinelFileSnapshot& entry = files.at(item.relativePath);
        std::string path = *entry.fileURL.filePath();
        std::optional<std::string> digest = sha256Hex(path);
        if (!digest) continue;
        // What differs from the manifest fails the transfer, so it is recorded only for a file
        // that has stopped changing: one still being written may yet become right.
        const bool matches = entry.byteCount == item.expectedByteCount &&
                             SentinelObservationEvaluator::sameDigest(*digest, *item.expectedSHA256);
        // A match is recorded at once, even on a first look, while a mismatch has to wait for a
        // second, unchanged one.
        if (!matches && !settled(item.relativePath, entry)) continue;
        // A file that changed while it was read keeps no digest this time.
        std::optional<FileMetadata> after = regularFileMetadata(path);
        // Compared with the size and date taken before hashing. If a writer touched the file
        // meanwhile, the digest may mix old and new content, so it is left out and the next pass
        // tries again.
        if (!after || after->byteCount != entry.byteCount || after->modificationDate != entry.modificationDate) continue;
        entry.sha256 = digest;
    }
    // Some items may carry a digest and others not, since each one that could not be confirmed was
    // passed over by itself.
    return snapshot;
}

}  // namespace zolvat
