#pragma once

// One external display on one framebuffer with one answering interface, as the read discovery
// would hand them to the admission policies.

#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"

namespace zolvat::testing {

inline const Date kDDCNow(800'000'000.0);

struct DDCCIDisplayFixture {
    DDCCIDisplayCandidate display{7, 0x10AC, 0xA0B1, 123456, true, true, false};
    DDCCIFramebufferCandidate framebuffer{0x1000, 0x10AC, 0xA0B1, 123456};
    DDCCIInterfaceCandidate interface{0x2000, 0x1000, 0, DDCCIBusKind::i2c, true, true};
    DDCCILuminanceProbePair pair{0x2000, {40, 100}, {41, 100}, kDDCNow - 1.2, kDDCNow - 1};
    std::uint64_t generation = 3;

    DDCCIBrightnessChannelAdmission admit(Date now = kDDCNow) const {
        return DDCCIBrightnessChannelAdmissionPolicy::admit(display, {framebuffer}, {interface}, {pair}, 1, generation, now);
    }
    AdmittedDDCCIBrightnessReadChannel channel(Date now = kDDCNow) const { return *admit(now).admitted(); }
};

}  // namespace zolvat::testing
