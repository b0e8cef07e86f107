#pragma once

// A restoration plan for a three-fan test machine with the two authorities that vouch for it on
// one environment, so that admission succeeds unless a test changes something.

#include <string>

#include "core/fan/FanAutomaticRestorationPlan.hpp"

namespace zolvat::testing_fan {

inline FanAutomaticRestorationPlan threeFanPlan() {
    return {1, "Mac16,1", 3, FanModeKeyVariant::uppercaseM, FanAutomaticRestorationStrategy::perFanModeZero, "ui8 ",
            std::nullopt};
}

inline const std::string kCampaignDigest(64, 'e');

inline FanAutomaticRestorationAuthority restorationAuthority(FanAutomaticRestorationPlan plan = threeFanPlan()) {
    return {std::move(plan), kCampaignDigest, "25E100", "7"};
}

inline FanRecoveryProfileAuthority profileAuthorityFor(const FanAutomaticRestorationPlan& plan) {
    return {plan.modelIdentifier, plan.fanCount, plan.digest().value_or(""), kCampaignDigest, "25E100", "7"};
}

inline AdmittedFanAutomaticRestorationPlan admittedPlan(const FanAutomaticRestorationPlan& plan = threeFanPlan()) {
    auto admission = FanAutomaticRestorationAdmissionPolicy::admit(
        plan.modelIdentifier, "25E100", "7", FanRecoveryAuthorityCatalog({profileAuthorityFor(plan)}),
        FanAutomaticRestorationAuthorityCatalog({restorationAuthority(plan)}));
    return std::get<AdmittedFanAutomaticRestorationPlan>(admission);
}

}  // namespace zolvat::testing_fan
