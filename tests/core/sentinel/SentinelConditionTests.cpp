#include "core/sentinel/SentinelCondition.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zolvat {
namespace {

TEST(SentinelConditionTests, AFileConditionWaitsAtLeastOneSecond) {
    const URL file = URL::fileURLWithPath("/tmp/render.mov");
    struct Case {
        double given, stored;
    };
    for (const Case& c : {Case{0.25, 1.0}, Case{std::nan(""), 1.0}, Case{1.0, 1.0}, Case{30.5, 30.5}}) {
        EXPECT_EQ(SentinelFileCondition::make(file, c.given, std::nullopt, std::nullopt).quietPeriod, c.stored) << c.given;
    }
}

TEST(SentinelConditionTests, ConditionsOfDifferentCasesAreNeverEqual) {
    SentinelExternalSignal signal{"com.mervadon.zolvat.shortcut", "render", "done"};
    SentinelCondition external{SentinelCondition::ExternalSignal{signal}};
    SentinelCondition transfer{SentinelCondition::TransferComplete{
        SentinelTransferCondition{URL::fileURLWithPath("/tmp"), {}, false}}};
    EXPECT_EQ(external, (SentinelCondition{SentinelCondition::ExternalSignal{signal}}));
    EXPECT_NE(external, transfer);
}

}  // namespace
}  // namespace zolvat
