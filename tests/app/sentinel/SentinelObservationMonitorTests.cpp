/*
 * Checks the monitor in three settings: alone on a virtual clock with real files and a simulated
 * machine, joined to a session that judges its reads, and on real processes watched through /proc.
 * Starting it gives the process states at once, while files and transfers are read in the
 * background and handed over on the main loop, so a test waits for the passes and then runs the
 * loop. Results come through the handlers in the order of the plan's clauses. Stopping ends ticks
 * and notices, though a pass already under way still delivers.
 */
#include "app/sentinel/SentinelObservationMonitor.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "base/Crypto.hpp"
#include "base/ProcessLauncher.hpp"
#include "core/records/TextChecks.hpp"
#include "core/sentinel/SentinelMonitoringSession.hpp"
#include "platform/linux/LogindWorkspace.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "tests/support/FIFOFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using platform::SimulatedMac;
using testing::TemporaryDirectory;
using testing::writeTextFile;

std::string digestOf(const std::string& text) { return hexEncodedDigest(Crypto::sha256(text)); }

// Used to hand in digests in upper case, which must still match the lower-case ones the monitor
// computes. The cast to unsigned char is needed because toupper is undefined for a negative char.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Records what the monitor hands over, together with the id of the clause it concerns. Add the
// clauses before the first call of monitor(), settle() or advance(), as that call builds the
// monitor from the plan.
class SentinelObservationMonitorTests : public ::testing::Test {
protected:
    // The fixture's clock starts 100 million seconds earlier, so no test here comes near the
    // expiry.
    SentinelObservationMonitorTests() { plan.expiresAt = Date(900000000); }

    SentinelObservationMonitor& monitor() {
        if (!monitor_) {
            SentinelObservationMonitor::Handlers handlers{
                [this](UUID id, const SentinelProcessObservation& o) { processes.emplace_back(id, o); },
                [this](UUID id, Date, const std::optional<SentinelFileSnapshot>& s) { files.emplace_back(id, s); },
                [this](UUID id, const SentinelTransferSnapshot& s) { transfers.emplace_back(id, s); },
                [this](Date) { ++ticks; }, [this] { ++interruptions; }};
            monitor_ = std::make_unique<SentinelObservationMonitor>(loop, clock, mac.workspace(), plan, handlers);
        }
        return *monitor_;
    }
    UUID addClause(SentinelCondition condition) {
        UUID id = UUID::random();
        plan.conditions.push_back({id, std::move(condition)});
        return id;
    }
    // Lets background passes finish and hands their results over.
    void settle() {
        // The order counts: a finished pass leaves its result for the main loop, so running the
        // loop first would leave that result waiting.
        monitor().waitForBackgroundPasses();
        loop.runUntilIdle();
    }
    void advance(double seconds) {
        loop.advance(seconds);
        settle();
    }

    TemporaryDirectory folder;
    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    AuthorizedSentinelPlan plan;
    // Declared after the loop, the clock, the simulated machine and the plan it is built on, so it
    // is destroyed before them.
    std::unique_ptr<SentinelObservationMonitor> monitor_;
    std::vector<std::pair<UUID, SentinelProcessObservation>> processes;
    std::vector<std::pair<UUID, std::optional<SentinelFileSnapshot>>> files;
    std::vector<std::pair<UUID, SentinelTransferSnapshot>> transfers;
    int ticks = 0;
    int interruptions = 0;
};

TEST_F(SentinelObservationMonitorTests, AProcessIsRunningThenExitedThenGone) {
    const URL executable = URL::fileURLWithPath("/Applications/Render.app/Contents/MacOS/Render");
    mac.launchApplication({4242, "com.example.render", "/Applications/Render.app/Contents/MacOS/Render", Date(500), false, "Render"});
    // Both clauses name the same process, so its exit must be reported twice, each time under the
    // clause's own id.
    UUID first = addClause({SentinelCondition::ProcessExited{SentinelProcessIdentity{4242, executable, Date(500), {}}}});
    UUID second = addClause({SentinelCondition::ProcessExited{SentinelProcessIdentity{4242, executable, Date(500), {}}}});
    monitor().start();
    // The second start must change nothing: otherwise the first reports would number four and each
    // tick would count twice.
    monitor().start();
    // Nothing is settled before this check, because the first state of each process is handed over
    // within start itself.
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].first, first);
    EXPECT_EQ(processes[0].second.state, SentinelProcessState::running());
    EXPECT_EQ(processes[0].second.executableURL, executable);
    EXPECT_EQ(processes[0].second.startedAt, Date(500));

    processes.clear();
    mac.terminateApplication(4242);
    EXPECT_TRUE(processes.empty());  // delivered on the main loop
    loop.runUntilIdle();
    ASSERT_EQ(processes.size(), 2u);  // one per clause, however often start was called
    EXPECT_EQ(processes[1].first, second);
    EXPECT_EQ(processes[1].second.state, SentinelProcessState::exited(std::nullopt));

    processes.clear();
    // One tick later the process can no longer be found, so its state goes from exited to
    // unavailable. The tick count of 1 shows that two starts made only one timer.
    advance(2);
    EXPECT_EQ(ticks, 1);
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].second.state, SentinelProcessState::unavailable());
    EXPECT_EQ(processes[0].second.executableURL, executable);  // the identity's own

    // Five tick intervals then go by without a report.
    monitor().stop();
    processes.clear();
    advance(10);
    EXPECT_TRUE(processes.empty());
}

TEST_F(SentinelObservationMonitorTests, OnlyATrustedRegularFileGivesASnapshot) {
    writeTextFile(folder / "render.mov", "frames");
    std::filesystem::create_directory(folder / "dir");
    std::filesystem::create_symlink(folder / "render.mov", folder / "link.mov");
    std::filesystem::create_directory_symlink(folder.path(), folder / "linked-folder");
    // A quiet period of one second and no expected size. The digest, where one is given, is what
    // makes the monitor hash the file.
    auto clause = [&](const std::filesystem::path& path, std::optional<std::string> digest) {
        return addClause({SentinelCondition::FileStable{
            SentinelFileCondition::make(URL::fileURLWithPath(path.string()), 1, std::nullopt, std::move(digest))}});
    };
    // The order sets the indexes used below: 0 is the plain file, 1 to 4 are a link, a path
    // through a linked folder, a directory and a missing file, and 5 is the plain file again with
    // a digest to check.
    clause(folder / "render.mov", std::nullopt);
    clause(folder / "link.mov", std::nullopt);
    clause(folder / "linked-folder" / "render.mov", std::nullopt);
    clause(folder / "dir", std::nullopt);
    clause(folder / "missing.mov", std::nullopt);
    clause(folder / "render.mov", upper(digestOf("frames")));
    monitor().start();
    settle();
    // Refused paths are reported too, as empty snapshots, so six clauses give six entries and a
    // session can learn that a file is missing.
    ASSERT_EQ(files.size(), 6u);
    ASSERT_TRUE(files[0].second);
    EXPECT_EQ(files[0].second->byteCount, 6);
    // No digest was expected here, so none was computed; the last clause names the same file with
    // a digest and gets one.
    EXPECT_EQ(files[0].second->sha256, std::nullopt);
    EXPECT_TRUE(files[0].second->isRegularFile);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(files[i].second) << i;
    ASSERT_TRUE(files[5].second);
    EXPECT_EQ(files[5].second->sha256, digestOf("frames"));  // recorded in lower case

    // A pass in flight when the monitor stops still delivers.
    advance(2);
    files.clear();
    // Advances the loop directly, not through advance(), so nobody has waited for the pass this
    // tick starts when stop is called.
    loop.advance(2);
    monitor().stop();
    settle();
    EXPECT_EQ(files.size(), 6u);
}

TEST(SentinelObservationMonitorDigestTests, HashesOnlyARegularFileAndNeverWaitsOnAFIFO) {
    TemporaryDirectory folder;
    writeTextFile(folder / "render.mov", "frames");
    std::filesystem::create_symlink(folder / "render.mov", folder / "link.mov");
    EXPECT_EQ(SentinelObservationMonitor::sha256Hex((folder / "render.mov").string()), digestOf("frames"));
    // A link is refused even though its target is the file that was hashed just before.
    EXPECT_EQ(SentinelObservationMonitor::sha256Hex((folder / "link.mov").string()), std::nullopt);
    EXPECT_EQ(SentinelObservationMonitor::sha256Hex((folder / "missing.mov").string()), std::nullopt);
    // The file examined a moment ago may have become a FIFO by the time it is hashed.
    EXPECT_TRUE(testing::endsWithoutWaitingOnFIFO(folder / "swapped.mov", [&] {
        // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would
        // hang the background pass. The call has to return an empty result with no writer present.
        EXPECT_EQ(SentinelObservationMonitor::sha256Hex((folder / "swapped.mov").string()), std::nullopt);
    }));
}

// The sleep notices and a stall of the ticks each start the reading period again, and the reads
// go on after it; a stopped monitor hears none of it.
TEST_F(SentinelObservationMonitorTests, SleepWakeAndStalledTicksStartTheReadingPeriodAgain) {
    writeTextFile(folder / "render.mov", "frames");
    addClause({SentinelCondition::FileStable{
        SentinelFileCondition::make(URL::fileURLWithPath((folder / "render.mov").string()), 30, std::nullopt,
                                    std::nullopt)}});
    // Each row gives one event and the number of interruptions it must raise.
    const struct {
        const char* name;
        std::function<void()> interrupt;
        int interruptions;
    } cases[]{
        {"a tick on time", [&] { loop.advance(SentinelObservationMonitor::tickInterval); }, 0},
        {"will sleep", [&] { mac.post(SimulatedMac::Notification::willSleep); }, 1},
        {"did wake", [&] { mac.post(SimulatedMac::Notification::didWake); }, 1},
        {"ticks stalled past the gap",
         [&] {
             // Moves the clock without running the loop, as if the program had been held up, and
             // then lets the overdue tick run with loop.advance(0). That tick finds more than
             // interruptionGap gone since the one before.
             clock.advance(SentinelObservationMonitor::interruptionGap + 1);
             loop.advance(0);
         },
         1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Takes a fresh monitor over the same plan, since the row before ended with a stopped one
        // and a jump of the clock.
        monitor_.reset();
        interruptions = 0;
        monitor().start();
        settle();
        row.interrupt();
        settle();
        EXPECT_EQ(interruptions, row.interruptions);
        // Drops whatever the event itself caused to be read. One further tick must then bring
        // exactly one read of the only clause, which shows that reading goes on.
        files.clear();
        advance(SentinelObservationMonitor::tickInterval);
        EXPECT_EQ(files.size(), 1u);
        // Once stopped, neither a sleep notice nor a clock that jumps by 60 s may raise the count.
        monitor().stop();
        mac.post(SimulatedMac::Notification::willSleep);
        clock.advance(60);
        advance(SentinelObservationMonitor::tickInterval);
        EXPECT_EQ(interruptions, row.interruptions);
    }
}

TEST_F(SentinelObservationMonitorTests, ATransferIsReadEveryFifteenSecondsAndHashedOnlyWhenComplete) {
    // a.mov holds 5 bytes and sub/b.txt 4. outside.txt lies beside the destination folder, where
    // only a relative path that climbs out of it can lead.
    std::filesystem::create_directories(folder / "day" / "sub");
    writeTextFile(folder / "day" / "a.mov", "alpha");
    writeTextFile(folder / "day" / "sub" / "b.txt", "beta");
    writeTextFile(folder / "outside.txt", "secret");
    const URL destination = URL::fileURLWithPath((folder / "day").string());
    auto transfer = [&](std::vector<SentinelTransferItem> items) {
        return addClause({SentinelCondition::TransferComplete{SentinelTransferCondition{destination, std::move(items), false}}});
    };
    // The five clauses in order: all items match, an item has no digest, an item points outside
    // the folder, an item has the wrong size, and a digest differs. One matching digest is in
    // upper case on purpose.
    UUID complete = transfer({{"a.mov", 5, upper(digestOf("alpha"))}, {"sub/b.txt", 4, digestOf("beta")}});
    transfer({{"a.mov", 5, digestOf("alpha")}, {"sub/b.txt", 4, std::nullopt}});
    transfer({{"a.mov", 5, digestOf("alpha")}, {"../outside.txt", 6, digestOf("secret")}});
    transfer({{"a.mov", 5, digestOf("alpha")}, {"sub/b.txt", 5, digestOf("beta")}});
    transfer({{"a.mov", 5, digestOf("not alpha")}});

    monitor().start();
    settle();
    ASSERT_EQ(transfers.size(), 5u);
    EXPECT_EQ(transfers[0].first, complete);
    const auto& verified = transfers[0].second.filesByRelativePath;
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(verified.at("a.mov").sha256, digestOf("alpha"));
    EXPECT_EQ(verified.at("sub/b.txt").fileURL, destination.appendingPath("sub/b.txt"));
    EXPECT_FALSE(transfers[0].second.errorReportingAvailable);
    EXPECT_TRUE(transfers[1].second.filesByRelativePath.empty());  // an item without a digest
    // The path that leaves the folder is left out of the snapshot. With the list incomplete, a.mov
    // is found but its digest is not given.
    EXPECT_EQ(transfers[2].second.filesByRelativePath.count("../outside.txt"), 0u);
    EXPECT_EQ(transfers[2].second.filesByRelativePath.at("a.mov").sha256, std::nullopt);
    EXPECT_EQ(transfers[3].second.filesByRelativePath.size(), 2u);  // found, wrong size: no digests
    EXPECT_EQ(transfers[3].second.filesByRelativePath.at("a.mov").sha256, std::nullopt);
    // The size fits and the content does not. The first pass holds the digest back, because the
    // file may still be changing; a mismatch counts once a later pass finds the file unchanged.
    EXPECT_EQ(transfers[4].second.filesByRelativePath.at("a.mov").sha256, std::nullopt);

    transfers.clear();
    // Seven ticks of 2 s reach 14 s, short of the 15 s between transfer passes. The eighth, at 16
    // s, is the first tick past that mark, so on this clock the passes are 16 s apart.
    for (int i = 0; i < 7; ++i) advance(2);  // 14 s
    EXPECT_TRUE(transfers.empty());
    advance(2);  // 16 s
    EXPECT_EQ(transfers.size(), 5u);
}

// One plan watched by the real monitor on its own two-second tick, its reads judged by the session
// as the controller feeds it, one virtual second at a time.
class WatchedPlan {
public:
    // The plan runs for an hour, far beyond the longest run of 240 s, so expiry plays no part. The
    // handlers pass a snapshot on only while the session is open, and an interruption restarts its
    // quiet periods. They capture this object, so it must stay where it was built.
    WatchedPlan(SentinelCondition condition) {
        plan.authorizedAt = clock.now();
        plan.expiresAt = clock.now() + 3600;
        plan.conditions.push_back({UUID::random(), std::move(condition)});
        session = SentinelMonitoringSession(plan);
        monitor = std::make_unique<SentinelObservationMonitor>(
            loop, clock, mac.workspace(), plan,
            SentinelObservationMonitor::Handlers{
                [](UUID, const SentinelProcessObservation&) {},
                [this](UUID id, Date at, const std::optional<SentinelFileSnapshot>& snapshot) {
                    if (!session.isTerminal()) session.recordFileSnapshot(id, at, snapshot);
                },
                [this](UUID id, const SentinelTransferSnapshot& snapshot) {
                    if (!session.isTerminal()) session.recordTransferSnapshot(id, snapshot);
                },
                [](Date) {}, [this] { session.restartQuietPeriods(); }});
    }
    // Runs `each` at every whole second from arming until the session ends or `seconds` have passed.
    void run(int seconds, const std::function<void(int second)>& each = {}) {
        // start makes the first reads at second 0. Each round then changes the files first and
        // moves the clock afterwards, so with ticks every 2 s a change made in round 1 is read at
        // 2 s and one made in round 2 at 4 s.
        monitor->start();
        for (int second = 0; second < seconds && !session.isTerminal(); ++second) {
            if (each) each(second);
            loop.advance(1);
            // Background reads take real time and the clock is virtual, so every second waits for
            // them. Without this a result could land at a later virtual second, and the ending
            // times would vary from run to run.
            monitor->waitForBackgroundPasses();
            loop.runUntilIdle();
        }
        monitor->stop();
    }
    // Seconds from arming to the receipt.
    double endedAfter() const { return session.receipt()->endedAt.timeIntervalSince(plan.authorizedAt); }
    // Throws when the clause has no evidence yet; evidence without a code gives an empty text.
    std::string latestCode() const { return session.latestEvidence().at(plan.conditions[0].id).code.value_or(""); }

    ManualClock clock{Date(800000000)};
    MainLoop loop{clock};
    SimulatedMac mac;
    AuthorizedSentinelPlan plan;
    SentinelMonitoringSession session;
    // Declared last, so destroyed first, while the session, the loop and the clock it works with
    // still exist.
    std::unique_ptr<SentinelObservationMonitor> monitor;
};

TEST(SentinelObservationMonitorSessionTests, AFileSettlesOneQuietPeriodAfterItsLastChange) {
    TemporaryDirectory folder;
    const std::filesystem::path path = folder / "render.mov";
    const struct {
        const char* name;
        std::optional<std::int64_t> expectedByteCount;
        std::optional<std::string> expectedSHA256;
        std::function<void(int second)> each;
        // Verified or failed with this summary, this long after arming give or take a tick; none:
        // still monitoring two minutes on, with this code.
        std::optional<std::string> summary;
        double endsAfter;
        const char* pendingCode;
    } cases[]{
        {"untouched", std::nullopt, std::nullopt, {}, "", 30, ""},
        {"untouched, with its size and digest", 6, digestOf("frames"), {}, "", 30, ""},
        {"written every second for 20 s", std::nullopt, std::nullopt,
         [&](int second) {
             // Each round makes the file one byte longer, so its size keeps changing. The last
             // write falls in round 20 and the 30 s of quiet begin only after it, which gives 50 s
             // instead of 30.
             if (second >= 1 && second <= 20) writeTextFile(path, "frames" + std::string(second, '+'));
         },
         "", 20 + 30, ""},
        {"of another size", 7, std::nullopt, {}, "The file size does not match.", 30, ""},
        {"of another content", std::nullopt, digestOf("other"), {}, "The SHA-256 digest does not match.", 30, ""},
        {"replaced by a link", std::nullopt, std::nullopt,
         [&](int second) {
             // The link leads to the same content, yet the file counts as missing from then on.
             // That keeps the plan pending and does not fail it.
             if (second != 10) return;
             std::filesystem::rename(path, folder / "moved.mov");
             std::filesystem::create_symlink(folder / "moved.mov", path);
         },
         std::nullopt, 0, "fileMissing"},
        {"removed", std::nullopt, std::nullopt,
         [&](int second) {
             if (second == 10) std::filesystem::remove(path);
         },
         std::nullopt, 0, "fileMissing"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears what the row before left; removing a path that does not exist is no error. Where
        // the path is a link, remove takes the link and not its target, hence the separate call
        // for the moved file.
        std::filesystem::remove(path);
        std::filesystem::remove(folder / "moved.mov");
        writeTextFile(path, "frames");
        WatchedPlan watched(SentinelCondition{SentinelCondition::FileStable{SentinelFileCondition::make(
            URL::fileURLWithPath(path.string()), 30, test.expectedByteCount, test.expectedSHA256)}});
        // The rows that stay pending use the full 120 s, four times the quiet period, and must
        // still be open at the end.
        watched.run(120, test.each);
        if (!test.summary) {
            EXPECT_FALSE(watched.session.isTerminal());
            EXPECT_EQ(watched.latestCode(), test.pendingCode);
            continue;
        }
        ASSERT_TRUE(watched.session.isTerminal());
        const SentinelReceipt& receipt = *watched.session.receipt();
        if (test.summary->empty()) {
            EXPECT_EQ(receipt.outcome, SentinelReceiptOutcome::verified);
        } else {
            // A wrong size or content is judged only when the quiet period is over, so a file
            // still being written does not fail its plan early.
            EXPECT_EQ(receipt.outcome, SentinelReceiptOutcome::failed);
            EXPECT_EQ(receipt.summary, *test.summary);
        }
        // The read that sees the last change and the read that settles it each come within a tick.
        EXPECT_GE(watched.endedAfter(), test.endsAfter);
        // With ticks of 2 s the window is 4 s wide: 30 to 34 s for an untouched file, 50 to 54 s
        // for the one written until second 20.
        EXPECT_LE(watched.endedAfter(), test.endsAfter + 2 * SentinelObservationMonitor::tickInterval);
    }
}

TEST(SentinelObservationMonitorSessionTests, ATransferCompletesOrFailsClosedOnceItsFilesHaveSettled) {
    TemporaryDirectory folder;
    const std::filesystem::path file = folder / "day" / "a.mov";
    std::filesystem::create_directories(folder / "day");
    // The copy begins in round 10, so alpha is whole in round 14 and verified at 16 s. alphq is
    // whole by then too, but its digest differs, and it fails at 32 s, when a second pass finds it
    // unchanged. The 14 bytes of the long text are still arriving at 16 s and end in round 23, so
    // the pass at 32 s sees a change and the one at 48 s does not.
    const struct {
        const char* name;
        std::string written;  // what the file holds once the copy is over
        std::string expected;  // what the manifest says it holds
        std::optional<std::string> summary;  // none: verified
        double endsAfter;  // the passes run at 0, 16, 32, 48 s…
    } cases[]{
        // Complete at the first pass that finds it whole.
        {"the manifest's content", "alpha", "alpha", std::nullopt, 16},
        // Wrong only once it is unchanged since the pass before.
        {"another content of its size", "alphq", "alpha", "A transferred file hash does not match.", 32},
        {"more than its size", "alpha and more", "alpha", "The file size does not match.", 48},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Removed before the monitor starts, so the pass at second 0 finds nothing.
        std::filesystem::remove(file);
        WatchedPlan watched(SentinelCondition{SentinelCondition::TransferComplete{SentinelTransferCondition{
            URL::fileURLWithPath((folder / "day").string()),
            {{"a.mov", static_cast<std::int64_t>(test.expected.size()), digestOf(test.expected)}},
            false}}});
        // Copied a byte a second from 10 s on: the passes at 0 and 15 s find it missing or short.
        watched.run(240, [&](int second) {
            if (second >= 10 && second < 10 + static_cast<int>(test.written.size())) {
                // Rewrites the file with one byte more each second: round 10 leaves 1 byte, round
                // 14 leaves 5.
                writeTextFile(file, test.written.substr(0, static_cast<std::size_t>(second - 10 + 1)));
            }
        });
        ASSERT_TRUE(watched.session.isTerminal()) << watched.latestCode();
        const SentinelReceipt& receipt = *watched.session.receipt();
        EXPECT_EQ(receipt.outcome, test.summary ? SentinelReceiptOutcome::failed : SentinelReceiptOutcome::verified);
        if (test.summary) EXPECT_EQ(receipt.summary, *test.summary);
        // An exact time can be asked for here, because the outcome depends on passes that fall on
        // fixed virtual seconds.
        EXPECT_EQ(watched.endedAfter(), test.endsAfter);
    }
}

// Real processes of this user watched through /proc and their pidfds: however a watched process
// ends and whenever its parent reaps it, and wherever the sample's tick lands in its ending, the
// end is observed and a plan that asks only for it is verified.
TEST(SentinelObservationMonitorProcessTests, AWatchedProcessThatEndsIsObservedAsExitedHoweverItEnds) {
    // Runs 4 endings, 2 ways of reaping, 12 delays and 2 rounds, 192 processes in all. Two kinds
    // of time are mixed: the process, its pidfd and the delay run in real time, while the
    // monitor's tick comes when the test advances the virtual loop.
    enum class End { exitZero, exitThree, terminated, killed };
    enum class Reaping { atOnce, late };
    struct Case {
        std::string name;
        End end;
    } const cases[] = {
        {"exit 0", End::exitZero}, {"exit 3", End::exitThree}, {"SIGTERM", End::terminated}, {"SIGKILL", End::killed}};
    // From the tick before the end has begun, through the process's own ending and its notice, to
    // well after both.
    const int tickDelaysMicroseconds[] = {0, 0, 10, 20, 50, 100, 200, 400, 700, 1000, 2000, 5000};
    constexpr int rounds = 2;

    platform::LogindWorkspace workspace{nullptr, std::nullopt, {"/proc", {}, ::getuid()}};
    for (const Case& c : cases) {
        for (Reaping reaping : {Reaping::atOnce, Reaping::late}) {
            for (int delay : tickDelaysMicroseconds) {
                for (int round = 0; round < rounds; ++round) {
                    SCOPED_TRACE(c.name + (reaping == Reaping::atOnce ? ", reaped at once" : ", reaped late") +
                                 ", tick after " + std::to_string(delay) + " us");
                    const bool exits = c.end == End::exitZero || c.end == End::exitThree;
                    // The shell waits in read until its standard input is closed. The explicit
                    // exit sets the status, as read itself reports failure at the end of input.
                    ProcessLauncher process = ProcessLauncher::launch(
                        "/bin/sh", {"-c", c.end == End::exitThree ? "read line; exit 3" : "read line; exit 0"},
                        ProcessLauncher::StandardOutput::discard, ProcessLauncher::StandardError::inherit, std::nullopt,
                        ProcessLauncher::ProcessGroup::inherit, ProcessLauncher::StandardInput::pipe);
                    std::optional<platform::RunningApplication> listed;
                    ASSERT_TRUE(testing::waitUntil([&] {
                        for (const auto& app : workspace.runningApplications()) {
                            // Listed once the shell itself runs, not the launcher's copy before exec.
                            if (app.processIdentifier == process.processIdentifier() && app.commandLine &&
                                app.commandLine->find("read line") != std::string::npos) {
                                listed = app;
                            }
                        }
                        return listed.has_value();
                    }));
                    ManualClock clock{Date(800000000)};
                    MainLoop loop{clock};
                    AuthorizedSentinelPlan plan;
                    plan.authorizedAt = clock.now();
                    plan.expiresAt = Date(900000000);
                    const UUID clause = UUID::random();
                    // terminationObserved asks for the end alone, so exit 3 and SIGKILL verify the
                    // plan just as exit 0 does. Path and launch date come from the listing,
                    // because a process id by itself can be used again.
                    plan.conditions.push_back(
                        {clause, {SentinelCondition::ProcessExited{SentinelProcessIdentity{
                                     listed->processIdentifier, URL::fileURLWithPath(*listed->executablePath),
                                     *listed->launchDate, SentinelProcessCompletionRequirement::terminationObserved}}}});
                    SentinelMonitoringSession session(plan);
                    std::vector<SentinelProcessObservation> observed;
                    SentinelObservationMonitor monitor(
                        loop, clock, workspace, plan,
                        {[&](UUID id, const SentinelProcessObservation& observation) {
                             observed.push_back(observation);
                             if (!session.isTerminal()) session.recordProcessObservation(id, observation);
                         },
                         [](UUID, Date, const std::optional<SentinelFileSnapshot>&) {},
                         [](UUID, const SentinelTransferSnapshot&) {}, [](Date) {}, [] {}});
                    monitor.start();
                    ASSERT_EQ(observed.size(), 1u);
                    EXPECT_EQ(observed[0].state, SentinelProcessState::running());

                    // Reaped at once, the process may be gone from /proc before the tick looks;
                    // reaped late, it stays a zombie until the last wait below. Put no ASSERT
                    // between here and the join: returning with the thread still joinable would
                    // terminate the whole test program.
                    std::thread reaper;
                    if (reaping == Reaping::atOnce) reaper = std::thread([&] { process.waitUntilExit(); });
                    if (exits) {
                        // The end of input lets read return, after which the shell runs its exit.
                        process.closeStandardInput();
                    } else {
                        ::kill(process.processIdentifier(), c.end == End::terminated ? SIGTERM : SIGKILL);
                    }
                    // Spins instead of sleeping, since a sleep of 10 or 20 microseconds can easily
                    // overrun the small steps between the delays.
                    const auto from = std::chrono::steady_clock::now();
                    while (std::chrono::steady_clock::now() - from < std::chrono::microseconds(delay)) {
                    }
                    loop.advance(SentinelObservationMonitor::tickInterval);
                    // The notice from the pidfd arrives in real time, so the loop is run over and
                    // over until the session has ended.
                    EXPECT_TRUE(testing::waitUntil([&] {
                        loop.runUntilIdle();
                        return session.isTerminal();
                    }));
                    monitor.stop();
                    if (reaper.joinable()) reaper.join();
                    // In the late case this is what reaps the process, after the monitor has
                    // already stopped.
                    process.waitUntilExit();

                    ASSERT_TRUE(session.receipt());
                    EXPECT_EQ(session.receipt()->outcome, SentinelReceiptOutcome::verified);
                    EXPECT_EQ(session.latestEvidence().at(clause).code, "processExited");
                    // What comes after the end is no more news: the end itself was seen first.
                    const auto end = std::find_if(observed.begin(), observed.end(), [](const auto& observation) {
                        return observation.state != SentinelProcessState::running();
                    });
                    // The first state after running must be exited, without a status even for exit
                    // 3 or a signal. If unavailable came first, the monitor would have lost the
                    // process without seeing it end.
                    ASSERT_NE(end, observed.end());
                    EXPECT_EQ(end->state, SentinelProcessState::exited(std::nullopt));
                    // Stops at the first combination that fails, whose trace names the ending, the
                    // reaping and the delay.
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// The pidfds this program holds, as /proc lists its descriptors.
std::size_t openPidfds() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between the listing and the reading of its link. With an
        // error code read_symlink then gives an empty path, which does not match, instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[pidfd]") ++count;
    }
    return count;
}

// Watching costs what it watches: with a workspace of many processes of this user, an armed plan
// holds one pidfd for each process it waits for and none for its other clauses, and lets them go
// when it stops.
TEST(SentinelObservationMonitorProcessTests, AnArmedPlanHoldsOnePidfdPerWatchedProcessAndNoneOtherwise) {
    TemporaryDirectory folder;
    writeTextFile(folder / "render.mov", "frames");
    std::filesystem::create_directories(folder / "day");
    std::vector<ProcessLauncher> processes;
    // Twelve shells stay alive in read and only the first is ever watched, so a monitor that held
    // a pidfd for every listed process would show at least 12 instead of 1.
    for (int i = 0; i < 12; ++i) {
        processes.push_back(ProcessLauncher::launch("/bin/sh", {"-c", "read line"}, ProcessLauncher::StandardOutput::discard,
                                                    ProcessLauncher::StandardError::inherit, std::nullopt,
                                                    ProcessLauncher::ProcessGroup::inherit,
                                                    ProcessLauncher::StandardInput::pipe));
    }
    platform::LogindWorkspace workspace{nullptr, std::nullopt, {"/proc", {}, ::getuid()}};
    std::optional<platform::RunningApplication> chosen;
    ASSERT_TRUE(testing::waitUntil([&] {
        for (const auto& app : workspace.runningApplications()) {
            if (app.processIdentifier == processes.front().processIdentifier() && app.commandLine &&
                app.commandLine->find("read line") != std::string::npos) {
                chosen = app;
            }
        }
        return chosen.has_value();
    }));
    const SentinelCondition process{SentinelCondition::ProcessExited{SentinelProcessIdentity{
        chosen->processIdentifier, URL::fileURLWithPath(*chosen->executablePath), *chosen->launchDate,
        SentinelProcessCompletionRequirement::terminationObserved}}};
    const SentinelCondition file{SentinelCondition::FileStable{SentinelFileCondition::make(
        URL::fileURLWithPath((folder / "render.mov").string()), 30, std::nullopt, std::nullopt)}};
    const SentinelCondition transfer{SentinelCondition::TransferComplete{SentinelTransferCondition{
        URL::fileURLWithPath((folder / "day").string()), {{"a.mov", 5, digestOf("alpha")}}, false}}};
    const SentinelCondition signal{
        SentinelCondition::ExternalSignal{SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}};
    // pidfds equals the number of process clauses in the row; file, transfer and signal clauses
    // must add none.
    const struct {
        const char* name;
        std::vector<SentinelCondition> conditions;
        std::size_t pidfds;
    } cases[]{
        {"a process exit", {process}, 1},
        {"a process exit and a stable file", {process, file}, 1},
        {"a stable file", {file}, 0},
        {"a transfer", {transfer}, 0},
        {"a signal", {signal}, 0},
    };
    // Counted after the shells and the workspace exist, so that any descriptor they hold
    // themselves is not charged to the monitor.
    const std::size_t before = openPidfds();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ManualClock clock{Date(800000000)};
        MainLoop loop{clock};
        AuthorizedSentinelPlan plan;
        plan.authorizedAt = clock.now();
        plan.expiresAt = Date(900000000);
        for (const auto& condition : row.conditions) plan.conditions.push_back({UUID::random(), condition});
        SentinelObservationMonitor monitor(loop, clock, workspace, plan,
                                           {[](UUID, const SentinelProcessObservation&) {},
                                            [](UUID, Date, const std::optional<SentinelFileSnapshot>&) {},
                                            [](UUID, const SentinelTransferSnapshot&) {}, [](Date) {}, [] {}});
        monitor.start();
        // Goes through three ticks with their passes, so a pidfd opened on each tick and kept
        // would show up in the count.
        for (int tick = 0; tick < 3; ++tick) {
            loop.advance(SentinelObservationMonitor::tickInterval);
            monitor.waitForBackgroundPasses();
            loop.runUntilIdle();
        }
        EXPECT_EQ(openPidfds() - before, row.pidfds);
        monitor.stop();
        // Has to be back at the starting count, or the difference taken in the next row would be
        // wrong.
        EXPECT_EQ(openPidfds(), before);
    }
    for (auto& launched : processes) {
        // Closing comes before waiting: the shell sits in read, and a wait with its input still
        // open would not end.
        launched.closeStandardInput();
        launched.waitUntilExit();
    }
}

}  // namespace
}  // namespace zolvat
