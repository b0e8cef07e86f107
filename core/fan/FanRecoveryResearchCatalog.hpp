#pragma once

// The pinned research on how a few Mac models spell their fan keys. Research only: a profile
// here never authorises fan control by itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Coding.hpp"
#include "core/fan/FanRecoveryProfileAuthority.hpp"

namespace zolvat {

struct FanRecoveryResearchProfile {
    std::string modelIdentifier;
    std::int64_t fanCount = 0;
    FanModeKeyVariant modeKeyVariant = FanModeKeyVariant::uppercaseM;
    FanForceTestBehavior forceTestBehavior = FanForceTestBehavior::absent;
    std::string sourceRevision;

    bool operator==(const FanRecoveryResearchProfile&) const = default;
};

ZOLVAT_DECLARE_CODING(FanRecoveryResearchProfile)

namespace FanRecoveryResearchCatalog {

// The revision of the research every built-in profile was taken from.
inline constexpr std::string_view sourceRevision = "5c1e9a2f7d3b8e604a9f1c2d7b5e3a8f0d6c4b19";

// The built-in profiles, "Mac16,6" then "Mac17,7".
const std::vector<FanRecoveryResearchProfile>& profiles();

// The first built-in profile for exactly this model identifier (case-sensitive), or nullopt.
std::optional<FanRecoveryResearchProfile> profile(std::string_view modelIdentifier);

}  // namespace FanRecoveryResearchCatalog

}  // namespace zolvat
