/*
 * Checks how an admitted recovery becomes a write of the original brightness, with a fake monitor
 * in place of real hardware. Admission ties one journal entry to the current boot and a recent
 * observation and hands back a channel. Restoration takes that channel, compares journal, topology
 * and age again, reads the monitor and only then writes. The Recovery struct builds inputs that
 * pass both steps, so a test can spoil one of them and expect the matching failure. Time is an
 * argument throughout, which lets the limits be tested without sleeping.
 */
#include "core/brightness/DDCCIBrightnessRecoveryActuator.hpp"

#include <gtest/gtest.h>

#include "tests/core/brightness/DDCCIBrightnessTestFixtures.hpp"

namespace zolvat {
namespace {

using ActuatorFailure = DDCCIBrightnessRecoveryActuatorFailure;
using ActuatorResult = DDCCIBrightnessRecoveryActuationResult;
using testing::ddcEntry;
using testing::ddcIdentity;
using testing::ddcJournal;
using testing::DDCCIDisplayFixture;
using testing::FakeDDCMonitor;
using testing::kDDCNow;

// Has to equal the boot identifier that ddcJournal puts in the journal, or admission would stop at
// bootChanged.
const std::string kActuatorBoot = "boot-1700000000-12";

// The display shows 41 of 100, set by the system over an original 30.
struct Recovery {
    DDCCIDisplayFixture f;
    // The order of these members matters: journal is initialised from entry, and members are
    // initialised in the order of their declaration.
    DDCCIBrightnessRecoveryEntry entry = ddcEntry('a', 30, 41, 100);
    DDCCIBrightnessRecoveryJournal journal = ddcJournal({entry});
    FakeDDCMonitor monitor = withShown({41, 100});

    static FakeDDCMonitor withShown(DDCCIBrightnessReading shown) {
        FakeDDCMonitor m;
        m.shown = shown;
        return m;
    }

    DDCCIBrightnessRecoveryActuatorAdmission admit(Date now = kDDCNow, std::optional<std::string> boot = kActuatorBoot) const {
        return DDCCIBrightnessRecoveryActuatorPolicy::admit(journal, entry, boot, ddcIdentity('a'), f.channel(), now);
    }
    // Admits at kDDCNow whatever time is passed, so now moves the restoration alone. The admission
    // is dereferenced unchecked, so the inputs must still pass admit().
    ActuatorResult restore(Date now = kDDCNow) {
        return DDCCIBrightnessRecoveryActuatorPolicy::restore(*admit().admitted(), journal, f.display, f.framebuffer, f.interface,
                                                              f.generation, now, monitor.reader(), monitor.writer());
    }
};

TEST(DDCCIBrightnessRecoveryActuatorTests, AdmissionBindsEntryJournalAndFreshPhysicalReading) {
    Recovery r;
    const auto admitted = r.admit();
    ASSERT_TRUE(admitted.admitted());
    EXPECT_EQ(admitted.admitted()->journalSHA256, DDCCIBrightnessRecoveryCodec::journalSHA256(r.journal, kDDCNow));
    EXPECT_EQ(admitted.admitted()->originalValue, 30);
    EXPECT_TRUE(r.admit(kDDCNow + 4).admitted());  // observed 1 s before now: 5 s old

    // The observation is 1 s older than kDDCNow: at +4.1 it is 5.1 s old, past the 5 s limit. At
    // -2 it lies 1 s in the future, which is refused with the same failure.
    EXPECT_EQ(r.admit(kDDCNow + 4.1).refusal(), ActuatorFailure::observationExpired);
    EXPECT_EQ(r.admit(kDDCNow - 2).refusal(), ActuatorFailure::observationExpired);
    EXPECT_EQ(r.admit(kDDCNow, "boot-2").refusal(), ActuatorFailure::bootChanged);
    {
        Recovery other;
        // The journal keeps its own copy of the entry, so a shift of one second here means the
        // entry no longer matches what the journal holds.
        other.entry.acquiredAt = other.entry.acquiredAt + 1;
        EXPECT_EQ(other.admit().refusal(), ActuatorFailure::invalidJournal);
    }
    {
        Recovery unbound;
        unbound.f.display.serialNumber = unbound.f.framebuffer.serialNumber = 0;
        EXPECT_EQ(unbound.admit().refusal(), ActuatorFailure::observationNotPhysical);
    }
    {
        Recovery original;
        // One reading of the pair shows the original 30 instead of the target 41, and that alone
        // is enough to refuse.
        original.f.pair.second.currentValue = 30;
        EXPECT_EQ(original.admit().refusal(), ActuatorFailure::targetNoLongerOwned);
    }
}

TEST(DDCCIBrightnessRecoveryActuatorTests, RestorationWritesOnlyOverTheSystemValue) {
    {
        Recovery r;
        // An admission made at kDDCNow still holds 30 s later; the next block shows that 30.5 s is
        // too late.
        EXPECT_EQ(r.restore(kDDCNow + 30), ActuatorResult::of(ActuatorResult::Case::restored));
        EXPECT_EQ(r.monitor.written, std::vector<std::uint16_t>{30});
    }
    {
        Recovery r;
        EXPECT_EQ(r.restore(kDDCNow + 30.5), ActuatorResult::failed(ActuatorFailure::authorityExpired, false));
    }
    {
        Recovery r;
        // Taken before the journal changes, so the channel carries the hash of the one-entry
        // journal, which the two-entry journal no longer matches.
        auto channel = *r.admit().admitted();
        r.journal = ddcJournal({r.entry, ddcEntry('b')});
        EXPECT_EQ(DDCCIBrightnessRecoveryActuatorPolicy::restore(channel, r.journal, r.f.display, r.f.framebuffer, r.f.interface,
                                                                 r.f.generation, kDDCNow, r.monitor.reader(), r.monitor.writer()),
                  ActuatorResult::failed(ActuatorFailure::journalChanged, false));
    }
    {
        Recovery r;
        auto channel = *r.admit().admitted();
        r.f.display.isActive = false;
        EXPECT_EQ(DDCCIBrightnessRecoveryActuatorPolicy::restore(channel, r.journal, r.f.display, r.f.framebuffer, r.f.interface,
                                                                 r.f.generation, kDDCNow, r.monitor.reader(), r.monitor.writer()),
                  ActuatorResult::failed(ActuatorFailure::topologyChanged, false));
    }
    struct Case {
        DDCCIBrightnessReading shown;
        bool refuse, stuck;
        std::set<int> failingReads;
        ActuatorResult expected;
        std::size_t writes;
    };
    // The flag in failed() is true where a write was attempted. A display at 30 needs no write,
    // one at 55 was set by something else and is left alone, and 41 of 255 stops at the changed
    // maximum. In the row with a failing read one write is still recorded, so the read that fails
    // is the one after it.
    const std::vector<Case> cases = {
        {{30, 100}, false, false, {}, ActuatorResult::of(ActuatorResult::Case::restored), 0},
        {{55, 100}, false, false, {}, ActuatorResult::of(ActuatorResult::Case::externalOverrideAccepted), 0},
        {{41, 100}, true, false, {}, ActuatorResult::failed(ActuatorFailure::writeRejected, true), 1},
        {{41, 100}, false, true, {}, ActuatorResult::failed(ActuatorFailure::readbackMismatch, true), 1},
        {{41, 100}, false, false, {2}, ActuatorResult::failed(ActuatorFailure::readUnavailable, true), 1},
        {{41, 255}, false, false, {}, ActuatorResult::failed(ActuatorFailure::displayRangeChanged, false), 0},
    };
    for (const auto& c : cases) {
        Recovery r;
        r.monitor.shown = c.shown;
        r.monitor.refuseWrites = c.refuse;
        r.monitor.stuck = c.stuck;
        r.monitor.failingReads = c.failingReads;
        EXPECT_EQ(r.restore(), c.expected) << c.shown.currentValue;
        EXPECT_EQ(r.monitor.written.size(), c.writes);
    }
    {  // refused write, yet the display went back: restored
        Recovery r;
        int writes = 0;
        // Reports a refused write but moves the display to 30. The later reading outranks the
        // return value; in the refused row above the display stays at 41, which gives
        // writeRejected.
        auto refusingButMoving = [&](const Bytes&) {
            ++writes;
            r.monitor.shown.currentValue = 30;
            return false;
        };
        EXPECT_EQ(DDCCIBrightnessRecoveryActuatorPolicy::restore(*r.admit().admitted(), r.journal, r.f.display, r.f.framebuffer,
                                                                 r.f.interface, r.f.generation, kDDCNow, r.monitor.reader(),
                                                                 refusingButMoving),
                  ActuatorResult::of(ActuatorResult::Case::restored));
    }
}

}  // namespace
}  // namespace zolvat
