// Sentinels across a sleep of the computer: the real controller, observation monitor and session
// on virtual time over the simulated Mac. Only awake time is observed time, so no verdict that
// rests on a quiet period or a settled pass counts the time the computer slept.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/Crypto.hpp"
#include "core/records/TextChecks.hpp"
#include "tests/app/SentinelMissionRig.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing::Family;
using testing::familyName;
using testing::SentinelMissionRig;
using testing::writeTextFile;

constexpr int kSleepAtAwakeSecond = 4;
constexpr int kQuietPeriodSeconds = 30;

enum class Sleep { none, insideQuietPeriod, longerThanQuietPeriod, unannouncedGap };

struct SleepRow {
    Sleep sleep;
    const char* name;
    double seconds;
    bool announced;  // with the will-sleep and wake notices
};

const SleepRow kSleeps[]{
    {Sleep::none, "no sleep", 0, false},
    {Sleep::insideQuietPeriod, "a 10-s sleep", 10, true},
    {Sleep::longerThanQuietPeriod, "a 45-s sleep", 45, true},
    {Sleep::unannouncedGap, "45 s without a read or a notice", 45, false},
};

// One family's clause and the work that completes it, at a second of awake time.
struct Work {
    SentinelConditionClause clause;
    std::function<void(SentinelMissionRig&, int awakeSecond)> progress;
    // Awake seconds from the last sleep (or from arming) before which no verdict may come.
    int quietAwakeSeconds;
};

Work workFor(Family family, SentinelMissionRig& rig) {
    const UUID id = UUID::random();
    switch (family) {
        case Family::processExit:
            rig.mac.launchApplication({4242, std::nullopt, "/usr/bin/render", Date(500), false, "render"});
            return {{id, {SentinelCondition::ProcessExited{SentinelProcessIdentity{
                            4242, URL::fileURLWithPath("/usr/bin/render"), Date(500),
                            SentinelProcessCompletionRequirement::terminationObserved}}}},
                    [](SentinelMissionRig& r, int second) {
                        if (second == 20) r.mac.terminateApplication(4242);
                    },
                    0};
        case Family::fileStable: {
            // Written once before arming, then left alone: it settles after 30 s awake.
            const std::filesystem::path path = rig.folder / "render.mov";
            writeTextFile(path, "frames");
            return {{id, {SentinelCondition::FileStable{SentinelFileCondition::make(
                            URL::fileURLWithPath(path.string()), kQuietPeriodSeconds, std::nullopt, std::nullopt)}}},
                    [](SentinelMissionRig&, int) {}, kQuietPeriodSeconds};
        }
        case Family::transferComplete: {
            // The copy has the manifest's size but not yet its content when the computer sleeps;
            // its writer, asleep too, finishes 12 s into awake time. Unchanged across the sleep is
            // not settled: it must not be judged, and failed, before that.
            const std::filesystem::path day = rig.folder / "day";
            std::filesystem::create_directories(day);
            writeTextFile(day / "a.mov", "alphq");
            return {{id, {SentinelCondition::TransferComplete{SentinelTransferCondition{
                            URL::fileURLWithPath(day.string()),
                            {{"a.mov", 5, hexEncodedDigest(Crypto::sha256("alpha"))}}, false}}}},
                    [day](SentinelMissionRig&, int second) {
                        if (second == 12) writeTextFile(day / "a.mov", "alpha");
                    },
                    0};
        }
        case Family::externalSignal:
            return {{id, {SentinelCondition::ExternalSignal{
                            SentinelExternalSignal{"com.mervadon.zolvat.shortcut", "render", "done"}}}},
                    [](SentinelMissionRig& r, int second) {
                        if (second == 20) r.c().receiveSentinelSignal("render", "done", r.clock.now());
                    },
                    0};
    }
    return {};
}

TEST(ZolvatControllerSentinelSleepTests, NoVerdictCountsTimeAsleep) {
    for (Family family : {Family::processExit, Family::fileStable, Family::transferComplete, Family::externalSignal}) {
        for (const SleepRow& row : kSleeps) {
            SCOPED_TRACE(std::string(familyName(family)) + ", " + row.name);
            SentinelMissionRig rig;
            Work work = workFor(family, rig);
            std::optional<std::exception_ptr> armed;
            rig.c().armSentinel("Render finished", {work.clause}, SentinelAction::finishMission, false, Hours(1),
                                [&](std::exception_ptr error) { armed = error; });
            rig.settle();
            ASSERT_TRUE(armed && !*armed);
            const auto terminal = [&] { return rig.c().sentinelSession().value()->isTerminal(); };

            int awake = 0;
            while (awake < 120 && !terminal()) {
                if (awake == kSleepAtAwakeSecond && row.sleep != Sleep::none) {
                    if (row.announced) rig.mac.post(platform::SimulatedMac::Notification::willSleep);
                    rig.settle();
                    rig.clock.advance(row.seconds);  // asleep: nothing runs
                    if (row.announced) rig.mac.post(platform::SimulatedMac::Notification::didWake);
                }
                work.progress(rig, awake);
                rig.run(1);
                ++awake;
            }

            ASSERT_TRUE(terminal());
            const SentinelReceipt& receipt = *rig.c().sentinelSession().value()->receipt();
            EXPECT_EQ(receipt.outcome, SentinelReceiptOutcome::verified) << receipt.summary;
            const int countedFrom = row.sleep == Sleep::none ? 0 : kSleepAtAwakeSecond;
            EXPECT_GE(awake, countedFrom + work.quietAwakeSeconds) << "verified after " << awake << " s awake";
        }
    }
}

}  // namespace
}  // namespace zolvat
