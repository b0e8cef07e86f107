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
    std::string sourceRevision;  // 40 lower-case hexadecimal characters

    // 64 lower-case hexadecimal characters; none when the model identifier exceeds 32 bytes, the
    // fan count lies outside 1...8 or the revision is not 40 lower-case hexadecimal characters.
    std::optional<std::string> digest() const;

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

// The digests of the built-in profiles that have one.
std::vector<std::string> digests();

}  // namespace FanRecoveryResearchCatalog

namespace FanRecoveryFanSetDigest {

// None unless the model identifier is 1 to 32 bytes of A-Z, a-z, 0-9 and "," and the indices are
// exactly 0, 1, ..., n-1 with n from 1 to 8.
std::optional<std::string> digest(std::string_view modelIdentifier, const std::vector<std::int64_t>& fanIndices);

}  // namespace FanRecoveryFanSetDigest

// The SHA-256 of the parts joined by "|", as 64 lower-case hexadecimal characters: the form of
// every digest that binds fan control records together.
std::string fanControlDigest(const std::vector<std::string>& parts);

}  // namespace zolvat
