/*
 * Checks how a monitor that can be read over DDC/CI is qualified for brightness control, and how
 * brightness is then applied. Qualification takes an admitted read channel, confirms that the
 * monitor still shows the recorded reading, writes a test value and writes the old one back. The
 * resulting control channel is passed to apply, which checks target, age and binding before it
 * writes. Bench keeps the fixture and the fake monitor in step, so a test departs from a working
 * setup by one change.
 */
#include "core/brightness/DDCCIBrightnessControlAdmission.hpp"

#include <gtest/gtest.h>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using ControlAdmissionFailure = DDCCIBrightnessControlFailure;
using Refusal = DDCCIBrightnessControlRefusal;
using testing::DDCCIDisplayFixture;
using testing::FakeDDCMonitor;
using testing::kDDCNow;

struct Bench {
    DDCCIDisplayFixture f;
    FakeDDCMonitor monitor;

    explicit Bench(DDCCIBrightnessReading shown = {41, 100}) {
        // Probes and monitor must show the same reading, or qualification would stop at its
        // comparison with the channel.
        f.pair.first = f.pair.second = shown;
        monitor.shown = shown;
    }
    // Admits a new read channel from the fixture on each call. A test that needs a channel from
    // before a change has to take it first and call the policy itself.
    DDCCIBrightnessControlQualification qualify(Date now = kDDCNow) {
        return DDCCIBrightnessControlAdmissionPolicy::qualify(f.channel(), f.display, f.framebuffer, f.interface, f.generation, now,
                                                              monitor.reader(), monitor.writer());
    }
    AdmittedDDCCIBrightnessControlChannel control() {
        auto qualification = qualify();
        // Clears the traces of the qualification's own test writes and reads, so that later
        // records cover the application alone. The qualification must have succeeded, since its
        // result is dereferenced below.
        monitor.written.clear();
        monitor.reads = 0;
        return *qualification.admitted();
    }
    DDCCIBrightnessControlApplication apply(const AdmittedDDCCIBrightnessControlChannel& channel, std::uint16_t target,
                                            Date now = kDDCNow) {
        // Passes the monitor's present reading as the expected one, so the check for a changed
        // reading passes here; tests of that check call the policy directly.
        return DDCCIBrightnessControlAdmissionPolicy::apply(target, monitor.shown, channel, f.display, f.framebuffer, f.interface,
                                                            f.generation, now, monitor.reader(), monitor.writer());
    }
};

TEST(DDCCIBrightnessControlAdmissionTests, TestWritesStepByThreePercentAndComeBack) {
    struct Case {
        std::uint16_t current, maximum, test;
    };
    // The step is 3% of the maximum, rounded and at least 1: for 50 it is 1.5, so 2, and for 10 it
    // is 0.3, so 1. It goes up unless that passes the maximum: 98 + 3 is 101, so 95 is written.
    for (Case c : {Case{50, 100, 53}, Case{98, 100, 95}, Case{2, 100, 5}, Case{10, 10, 9}, Case{0, 10, 1}, Case{1, 1, 0},
                   Case{0, 1, 1}, Case{0, 50, 2}}) {
        Bench bench({c.current, c.maximum});
        auto qualification = bench.qualify();
        ASSERT_TRUE(qualification.admitted()) << c.current << "/" << c.maximum;
        // Exactly two writes, the test value and then the old one.
        EXPECT_EQ(bench.monitor.written, (std::vector<std::uint16_t>{c.test, c.current}));
        EXPECT_EQ(qualification.admitted()->maximumValue, c.maximum);
        EXPECT_EQ(qualification.admitted()->qualifiedAt, kDDCNow);
    }
}

TEST(DDCCIBrightnessControlAdmissionTests, QualificationRefusals) {
    {
        Bench bench;
        EXPECT_TRUE(bench.qualify(kDDCNow + 4).admitted());  // observed 1 s before: 5 s old
        EXPECT_EQ(*bench.qualify(kDDCNow + 4.001).refused(), (Refusal{ControlAdmissionFailure::readEvidenceExpired, true}));
        // This time lies before the reading was observed, and evidence from the future counts as
        // expired too.
        EXPECT_EQ(*bench.qualify(kDDCNow - 1.5).refused(), (Refusal{ControlAdmissionFailure::readEvidenceExpired, true}));
    }
    {
        Bench bench;
        // Taken before the interface changes, so the channel no longer matches what the policy is
        // shown. Calling bench.qualify() would admit a new channel from the changed fixture
        // instead.
        auto channel = bench.f.channel();
        bench.f.interface.supportsDDCCIReply = false;
        EXPECT_EQ(*DDCCIBrightnessControlAdmissionPolicy::qualify(channel, bench.f.display, bench.f.framebuffer, bench.f.interface,
                                                                  bench.f.generation, kDDCNow, bench.monitor.reader(),
                                                                  bench.monitor.writer())
                       .refused(),
                  (Refusal{ControlAdmissionFailure::topologyChanged, true}));
    }
    {  // write refused, display unchanged: no further write
        Bench bench;
        bench.monitor.refuseWrites = true;
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::writeRejected, true}));
        EXPECT_EQ(bench.monitor.written.size(), 1u);
    }
    {  // read-back missing, write-back confirmed
        Bench bench;
        // The second read is the one after the test write. Its absence is the reported reason, and
        // the flag is true because the old value was then written back and confirmed.
        bench.monitor.failingReads = {2};
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::readUnavailable, true}));
    }
    {  // test write and read-back fine, write-back refused
        Bench bench;
        // The second write is the write-back. The monitor is left on the test value, hence
        // rollbackFailed with false; verifyControl reports writeRejected for a refused
        // restoration.
        bench.monitor.refusedWrites = {2};
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::rollbackFailed, false}));
    }
    {
        Bench bench;
        // Writes are accepted but the monitor stays at 41, so the read-back does not match, while
        // the old value is trivially in place.
        bench.monitor.stuck = true;
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::readbackMismatch, true}));
    }
    {
        Bench bench;
        // Without a first reading the monitor's state is unknown, so the flag is false. Read
        // number one is used up by this call, and the two calls below read normally.
        bench.monitor.failingReads = {1};
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::readUnavailable, false}));
        // The channel still records 41 of 100. A different value and a different maximum have
        // their own reasons, and both end before a write.
        bench.monitor.shown = {42, 100};
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::initialReadingChanged, true}));
        bench.monitor.shown = {41, 99};
        EXPECT_EQ(*bench.qualify().refused(), (Refusal{ControlAdmissionFailure::displayRangeChanged, true}));
    }
}

TEST(DDCCIBrightnessControlAdmissionTests, ApplicationChecksTheTargetFirstThenAgeAndBinding) {
    using Application = DDCCIBrightnessControlApplication;
    Bench bench;
    const auto channel = bench.control();
    // Qualification lasts 600 s, with the limit included. This also leaves the monitor at 70,
    // which the steps below build on.
    EXPECT_EQ(bench.apply(channel, 70, kDDCNow + 600), Application::succeeded(70));
    EXPECT_EQ(bench.monitor.shown.currentValue, 70);
    EXPECT_EQ(bench.apply(channel, 60, kDDCNow + 600.001), Application::failed(ControlAdmissionFailure::qualificationExpired, true));
    // Both out of range and expired: the target is judged first, so invalidTarget is reported.
    EXPECT_EQ(bench.apply(channel, 101, kDDCNow + 900), Application::failed(ControlAdmissionFailure::invalidTarget, true));

    bench.monitor.stuck = true;
    EXPECT_EQ(bench.apply(channel, 20), Application::failed(ControlAdmissionFailure::readbackMismatch, true));

    bench.monitor.stuck = false;
    bench.monitor.refuseWrites = true;
    EXPECT_EQ(bench.apply(channel, 20), Application::failed(ControlAdmissionFailure::writeRejected, true));

    bench.monitor.refuseWrites = false;
    // The monitor shows 70 but the caller expects 69, so the change is refused instead of
    // overwriting a brightness set elsewhere.
    EXPECT_EQ(DDCCIBrightnessControlAdmissionPolicy::apply(20, {69, 100}, channel, bench.f.display, bench.f.framebuffer,
                                                           bench.f.interface, bench.f.generation, kDDCNow, bench.monitor.reader(),
                                                           bench.monitor.writer()),
              Application::failed(ControlAdmissionFailure::initialReadingChanged, true));
    // Same devices and reading, but the next topology generation, which alone breaks the binding.
    EXPECT_EQ(DDCCIBrightnessControlAdmissionPolicy::apply(20, bench.monitor.shown, channel, bench.f.display, bench.f.framebuffer,
                                                           bench.f.interface, bench.f.generation + 1, kDDCNow,
                                                           bench.monitor.reader(), bench.monitor.writer()),
              Application::failed(ControlAdmissionFailure::topologyChanged, true));
}

}  // namespace
}  // namespace zolvat
