#pragma once

// Sessions driven through the policy the way the hardware suite client drives them: a pass
// 10 s after the start, then one every 20 s.

#include <string>

#include "core/qualification/HardwareQualificationSession.hpp"
#include "tests/core/qualification/QualificationFixtures.hpp"
#include "tests/core/qualification/ReceiptFixtures.hpp"

namespace zolvat::testing {

inline Date passTime(int pass) { return qualificationEpoch() + 10 + 20.0 * pass; }

inline HardwareQualificationSession sessionWithPasses(int passes, const std::string& model = "Mac16,1") {
    auto session = HardwareQualificationSessionPolicy::start(fixedUUID(0x5e), qualificationEpoch());
    for (int pass = 0; pass < passes; ++pass) {
        session = HardwareQualificationSessionPolicy::append(healthyReceipt(passTime(pass), model), session,
                                                             passTime(pass));
    }
    return session;
}

}  // namespace zolvat::testing
