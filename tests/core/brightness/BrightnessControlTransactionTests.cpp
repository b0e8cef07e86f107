/*
 * Checks how a display's brightness is changed as a transaction: read the current value, write the
 * new one, read it back, and write the old value back when the change is not confirmed. FakePanel
 * supplies the read and write steps as callbacks and records their use, so a test can pin how many
 * steps a path takes. A result holds a brightness, or a failure with a flag; in these cases a true
 * flag means the display was found at its earlier value, or that the call ended before reading or
 * writing. The last suite runs the control test through a backlight service.
 */
#include "core/brightness/BrightnessControlTransaction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/BacklightDisplayParameterService.hpp"
#include "tests/support/BacklightFixture.hpp"

namespace zolvat {
namespace {

using ControlTransactionResult = BrightnessControlTransactionResult;
using ControlTransactionFailure = BrightnessControlFailure;

// A display panel: writes are accepted unless refused, a stuck panel ignores them, and scripted
// readings (when given) replace the panel's value one read at a time.
struct FakePanel {
    explicit FakePanel(double value = 0.5, std::deque<std::optional<double>> reads = {})
        : value(value), scriptedReads(std::move(reads)) {}

    double value = 0.5;
    // Used up from the front, without touching value. Once the script is empty, reads return value
    // again, so a third read after two scripted ones shows what the last accepted write left
    // there.
    std::deque<std::optional<double>> scriptedReads;
    bool refuseWrites = false;
    bool stuck = false;
    int reads = 0;
    std::vector<double> writes;

    // The returned callback keeps a pointer to this panel, as does the one from writer(), so the
    // panel must stay in place and outlive both.
    BrightnessControlTransaction::ReadStep reader() {
        return [this]() -> std::optional<double> {
            ++reads;
            if (!scriptedReads.empty()) {
                auto next = scriptedReads.front();
                scriptedReads.pop_front();
                return next;
            }
            return value;
        };
    }
    BrightnessControlTransaction::WriteStep writer() {
        return [this](double v) {
            // Recorded before the refusal check, so writes counts attempts and not just accepted
            // values.
            writes.push_back(v);
            if (refuseWrites) return false;
            if (!stuck) value = v;
            return true;
        };
    }
};

TEST(BrightnessControlTransactionTests, ControlTestStepsAwayFromTheTopAndLeavesThePreviousValue) {
    struct Case {
        double start;
        double testValue;
    };
    // The test step is 0.03 upwards unless that passes 1.0: 0.97 goes to exactly 1.0, while 0.971
    // would reach 1.001 and so steps down to 0.941.
    for (Case c : {Case{0.97, 1.0}, Case{0.971, 0.941}, Case{0.0, 0.03}, Case{0.98, 0.95}}) {
        FakePanel panel(c.start);
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()), ControlTransactionResult::succeeded(c.start));
        ASSERT_EQ(panel.writes.size(), 2u);
        // The test value comes from floating-point arithmetic and is compared loosely; the
        // restored value below must be the very number that was read at the start.
        EXPECT_NEAR(panel.writes[0], c.testValue, 1e-12) << c.start;
        EXPECT_EQ(panel.writes[1], c.start);
        // One read for the starting value, one after the test write and one after the restoration.
        EXPECT_EQ(panel.reads, 3);
    }
}

TEST(BrightnessControlTransactionTests, ControlTestFailures) {
    {  // accepts writes but never changes
        // The panel still reads 0.4 after 0.43 was written. That 0.03 gap is more than the 0.02
        // tolerance, so the test fails, and the final read of 0.4 confirms the old value.
        FakePanel panel(0.4);
        panel.stuck = true;
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()),
                  ControlTransactionResult::failed(ControlTransactionFailure::readbackMismatch, true));
    }
    {  // refuses every write and stays put: two reads, one write
        FakePanel panel(0.4);
        panel.refuseWrites = true;
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()),
                  ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, true));
        // The second read finds the panel still at 0.4, so there is nothing to restore and no
        // second write is sent.
        EXPECT_EQ(panel.reads, 2);
        EXPECT_EQ(panel.writes.size(), 1u);
    }
    // A first reading outside 0 to 1, or NaN, counts as no reading. Without a usable starting
    // value there is nothing to restore to, so no write may happen and the flag is false.
    for (double bad : {1.2, std::nan(""), -0.1}) {
        FakePanel panel(0.5, {bad});
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()),
                  ControlTransactionResult::failed(ControlTransactionFailure::readUnavailable, false));
        EXPECT_TRUE(panel.writes.empty());
    }
    {  // restoration accepted, final read missing
        // The three readings are the start, the read-back of the 0.43 test value and the check
        // after restoration. An accepted restoration is not enough by itself: the last read has to
        // confirm it.
        FakePanel panel(0.4, {0.4, 0.43, std::nullopt});
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()),
                  ControlTransactionResult::failed(ControlTransactionFailure::rollbackFailed, false));
    }
    {  // restoration accepted, final read elsewhere
        FakePanel panel(0.4, {0.4, 0.43, 0.9});
        EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), panel.writer()),
                  ControlTransactionResult::failed(ControlTransactionFailure::rollbackFailed, false));
    }
}

TEST(BrightnessControlTransactionTests, ControlTestRestorationRefusedReportsWhereTheDisplayStands) {
    FakePanel panel(0.4);
    int writes = 0;
    auto writer = [&](double v) {
        if (++writes == 2) return false;  // the restoration
        panel.value = v;
        return true;
    };
    // The panel stays at 0.43 after the refused restoration, 0.03 away from 0.4, so the flag is
    // false.
    EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), writer), ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, false));
    panel.value = 0.4;
    // The counter must start again, or the restoration would be write number four and be accepted.
    writes = 0;
    // Here the last reading is 0.41, within 0.02 of the start, so the display counts as restored
    // although the restoring write was refused.
    panel.scriptedReads = {0.4, 0.43, 0.41};
    EXPECT_EQ(BrightnessControlTransaction::verifyControl(panel.reader(), writer), ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, true));
}

TEST(BrightnessControlTransactionTests, RejectedWriteThatMovedTheDisplayIsRolledBack) {
    FakePanel panel(0.6);
    int writes = 0;
    auto writer = [&](double v) {
        panel.value = v;
        return ++writes > 1;  // the first write moves the panel yet reports failure
    };
    // The refused write left the panel at 0.2, which a fresh read reveals, so 0.6 is written back.
    // The result still names the original cause, writeRejected, with the flag true because the
    // rollback worked.
    EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), writer, 0.2), ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, true));
    EXPECT_EQ(panel.value, 0.6);

    writes = -100;  // every write refused after moving the panel: the rollback cannot be done
    panel.value = 0.6;
    // The value is stored before false is returned, so after the first call the panel reads 0.2
    // and a rollback is due; that rollback is refused as well.
    auto refusing = [&](double v) {
        panel.value = v;
        return false;
    };
    EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), refusing, 0.2), ControlTransactionResult::failed(ControlTransactionFailure::rollbackFailed, false));
}

TEST(BrightnessControlTransactionTests, ApplyClampsTheTargetAndConfirmsWithinTheTolerance) {
    struct Case {
        double target;
        double written;
    };
    // Targets are clamped into 0 to 1 before writing, and NaN becomes 0.0. The result carries the
    // clamped value, and a confirmed change takes a single write.
    for (Case c : {Case{1.5, 1.0}, Case{-0.2, 0.0}, Case{std::nan(""), 0.0}, Case{0.35, 0.35}}) {
        FakePanel panel;
        EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), panel.writer(), c.target), ControlTransactionResult::succeeded(c.written));
        EXPECT_EQ(panel.writes, std::vector<double>{c.written});
    }
    {
        // The edge of the tolerance counts as reached. In doubles 0.52 - 0.5 comes out slightly
        // above 0.02, so a bare comparison with 0.02 would reject this reading.
        FakePanel panel(0.5, {0.8, 0.52});
        EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), panel.writer(), 0.5), ControlTransactionResult::succeeded(0.5));
    }
    {
        // 0.5201 lies just past the tolerance, so the earlier 0.8 is written back. The script is
        // empty by then, and the third read returns the panel's own value, 0.8, which confirms the
        // rollback.
        FakePanel panel(0.8, {0.8, 0.5201});
        EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), panel.writer(), 0.5),
                  ControlTransactionResult::failed(ControlTransactionFailure::readbackMismatch, true));
        EXPECT_EQ(panel.writes, (std::vector<double>{0.5, 0.8}));
    }
    {
        // An unqualified display is turned away before the first read; the flag is true because
        // nothing was changed.
        FakePanel panel;
        EXPECT_EQ(BrightnessControlTransaction::apply(false, panel.reader(), panel.writer(), 0.5), ControlTransactionResult::failed(ControlTransactionFailure::notQualified, true));
        EXPECT_EQ(panel.reads, 0);
        EXPECT_TRUE(panel.writes.empty());
    }
}

// A display that can only show its own levels is reached at the level nearest the target, and only
// there; where the levels lie closer than the tolerance (or the display takes any fraction) the
// tolerance stands.
TEST(BrightnessControlTransactionTests, ApplyReachesACoarseBacklightAtItsNearestLevelOnly) {
    struct Case {
        const char* name;
        double smallestStep;
        double readBack;
        ControlTransactionResult expected;
    };
    const auto mismatch = ControlTransactionResult::failed(ControlTransactionFailure::readbackMismatch, true);
    // With a step of 1/7 the target 0.35 is 2.45 steps, so level 2 (about 0.286) is accepted
    // though it is 0.064 away, and the result carries that level. With 1/15, level 5 (about 0.333)
    // is within 0.02, and the result carries the target 0.35 instead. A step of 0.0 leaves just
    // the tolerance.
    const Case cases[] = {
        {"7 levels, nearest", 1.0 / 7, 2.0 / 7, ControlTransactionResult::succeeded(2.0 / 7)},
        {"7 levels, the next one up", 1.0 / 7, 3.0 / 7, mismatch},
        {"10 levels, halfway between two", 0.1, 0.4, ControlTransactionResult::succeeded(0.4)},
        {"15 levels, within the tolerance", 1.0 / 15, 5.0 / 15, ControlTransactionResult::succeeded(0.35)},
        {"any fraction", 0.0, 2.0 / 7, mismatch},
        {"255 levels, off by more than the tolerance", 1.0 / 255, 0.3701, mismatch},
    };
    for (const Case& c : cases) {
        // The panel starts at 1.0 and the script ends after the read-back, so the mismatch cases
        // can confirm their rollback to 1.0 from the panel's own value.
        FakePanel panel(1.0, {1.0, c.readBack});
        EXPECT_EQ(BrightnessControlTransaction::apply(true, panel.reader(), panel.writer(), 0.35, c.smallestStep), c.expected)
            << c.name;
    }
}

TEST(BrightnessControlTransactionTests, ResultsCompareByCaseAndPayload) {
    EXPECT_NE(ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, true), ControlTransactionResult::failed(ControlTransactionFailure::writeRejected, false));
    EXPECT_EQ(ControlTransactionResult::succeeded(0.4), ControlTransactionResult::succeeded(0.4));
    EXPECT_EQ(encodeJSON(ControlTransactionFailure::readbackMismatch), "\"readbackMismatch\"");
}

}  // namespace
}  // namespace zolvat

namespace zolvat {
namespace {

// Firmware backlights often have a handful of levels: each must qualify through logind's
// SetBrightness, whose mock writes the level into the fixture's sysfs file as the kernel would.
TEST(BrightnessControlTransactionBacklightTests, BacklightsOfFewAndManyLevelsQualify) {
    testing::BacklightFixture fixture;
    auto& backlight = fixture.service();
    const auto panel = platform::BacklightDisplayParameterService::kPanelRegistryID;
    for (int maximum : {7, 10, 15, 24, 255}) {
        // The bottom, the middle (rounded down, so 3 of 7) and the top, which forces the test step
        // downwards.
        for (int start : {0, maximum / 2, maximum}) {
            fixture.setLevels(maximum, start);
            // With 7 levels a step of 0.03 is just 0.21 of a level, too small to show, so the
            // display's own step is passed along. A missing step becomes 0.0, meaning any
            // fraction.
            const auto result = BrightnessControlTransaction::verifyControl(
                [&] { return backlight.brightness(panel); }, [&](double value) { return backlight.setBrightness(panel, value); },
                backlight.brightnessStep(panel).value_or(0.0));
            EXPECT_TRUE(result.isSucceeded()) << maximum << " levels from " << start;
            // Compared exactly: the display must be back on its starting level, not merely near
            // it.
            EXPECT_EQ(backlight.brightness(panel), static_cast<double>(start) / maximum) << maximum << " from " << start;
        }
    }
}

}  // namespace
}  // namespace zolvat
