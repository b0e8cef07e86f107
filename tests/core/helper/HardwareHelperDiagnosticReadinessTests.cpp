/*
 * Pins the readiness texts, which must match the enumerator names exactly.
 */
#include "core/helper/HardwareHelperDiagnosticReadiness.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

TEST(HardwareHelperDiagnosticReadinessTests, RawTextsAreTheCaseNames) {
    using R = HardwareHelperDiagnosticReadiness;
    EXPECT_EQ(toString(R::unavailableBuild), "unavailableBuild");
    EXPECT_EQ(toString(R::invalidIPCEntitlement), "invalidIPCEntitlement");
    EXPECT_EQ(toString(R::needsAttention), "needsAttention");
    EXPECT_EQ(decodeJSON<R>("\"healthyReadOnly\""), R::healthyReadOnly);
    // Only the case of the first letter differs, and that is enough to make decoding throw.
    EXPECT_THROW(decodeJSON<R>("\"HealthyReadOnly\""), DecodingError);
}

}  // namespace
}  // namespace zolvat
