/*
 * Supplies the DDC/CI brightness tests with matching default values and a fake monitor. The
 * admission fixture, the journal entries and the journal take their times from one fixed instant,
 * so ages stay the same on each run. The fake monitor hands out reader and writer callbacks that
 * share its state: an accepted write changes what the next read shows.
 */
#pragma once

// One external display on one framebuffer with one answering interface, as the read discovery
// would hand them to the admission policies.

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryJournal.hpp"

namespace zolvat::testing {

inline const Date kDDCNow(800'000'000.0);

struct DDCCIDisplayFixture {
    DDCCIDisplayCandidate display{7, 0x10AC, 0xA0B1, 123456, true, true, false};
    // The candidates are linked by value: this one repeats the display's 0x10AC, 0xA0B1 and
    // 123456, the interface refers to 0x1000, and the probe pair to 0x2000. Change linked values
    // together unless a mismatch is wanted.
    DDCCIFramebufferCandidate framebuffer{0x1000, 0x10AC, 0xA0B1, 123456};
    DDCCIInterfaceCandidate interface{0x2000, 0x1000, 0, DDCCIBusKind::i2c, true, true};
    DDCCILuminanceProbePair pair{0x2000, {40, 100}, {41, 100}, kDDCNow - 1.2, kDDCNow - 1};
    std::uint64_t generation = 3;

    DDCCIBrightnessChannelAdmission admit(Date now = kDDCNow) const {
        return DDCCIBrightnessChannelAdmissionPolicy::admit(display, {framebuffer}, {interface}, {pair}, 1, generation, now);
    }
    // Dereferences the admission result unchecked, so call it only while the fields still describe
    // an admissible display.
    AdmittedDDCCIBrightnessReadChannel channel(Date now = kDDCNow) const { return *admit(now).admitted(); }
};

// Repeats one character 64 times, the length of a SHA-256 in hex.
inline std::string ddcIdentity(char c) { return std::string(64, c); }

// The defaults describe an active change from 30 to 70 out of 100, made a minute before kDDCNow.
inline DDCCIBrightnessRecoveryEntry ddcEntry(char c, std::uint16_t original = 30, std::uint16_t target = 70,
                                             std::uint16_t maximum = 100, Date at = kDDCNow - 60,
                                             DDCCIBrightnessRecoveryPhase phase = DDCCIBrightnessRecoveryPhase::active) {
    return {ddcIdentity(c), original, target, maximum, phase, at};
}

inline DDCCIBrightnessRecoveryJournal ddcJournal(std::vector<DDCCIBrightnessRecoveryEntry> entries = {ddcEntry('a')},
                                                 std::string boot = "boot-1700000000-12", Date updatedAt = kDDCNow - 10) {
    return DDCCIBrightnessRecoveryJournal(1, std::move(boot), updatedAt, std::move(entries));
}

// A monitor on the bus: luminance writes decoded from their frames, with failure switches.
struct FakeDDCMonitor {
    DDCCIBrightnessReading shown{50, 100};
    bool refuseWrites = false;
    bool stuck = false;
    std::set<int> failingReads;    // 1-based read numbers that return nothing
    std::set<int> refusedWrites;   // 1-based write numbers that are refused
    int reads = 0;
    std::vector<std::uint16_t> written;

    std::function<std::optional<DDCCIBrightnessReading>()> reader() {
        return [this]() -> std::optional<DDCCIBrightnessReading> {
            // The counter rises on failed reads too, so {2} fails just the second call.
            if (failingReads.contains(++reads)) return std::nullopt;
            return shown;
        };
    }
    std::function<bool(const Bytes&)> writer() {
        return [this](const Bytes& frame) {
            // The value sits in bytes 4 and 5, high byte first: 0x00 and 0x46 give 70. A shorter
            // frame makes at() throw.
            const auto value = static_cast<std::uint16_t>((frame.at(4) << 8) | frame.at(5));
            // Recorded before the refusal check, so the size is the 1-based attempt number and
            // refused values stay listed.
            written.push_back(value);
            if (refuseWrites || refusedWrites.contains(static_cast<int>(written.size()))) return false;
            // A stuck monitor accepts the write but keeps showing the old value.
            if (!stuck) shown.currentValue = value;
            return true;
        };
    }
};

}  // namespace zolvat::testing
