#pragma once

// The research vocabulary of a Mac's fan keys and the authority that would vouch for a validated
// recovery profile on one exact environment. No authority exists in this release, so every
// decision that needs one stays read-only.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Coding.hpp"
#include "base/EnumText.hpp"

namespace zolvat {

// Whether fan i's mode key is spelled "F<i>Md" or "F<i>md".
enum class FanModeKeyVariant { uppercaseM, lowercaseM };
ZOLVAT_DECLARE_ENUM_TEXT(FanModeKeyVariant)
ZOLVAT_DECLARE_CODING(FanModeKeyVariant)

// The mode key of fans 0...7 in this spelling; nullopt for any other index.
std::optional<std::string> modeKey(FanModeKeyVariant variant, std::int64_t fanIndex);

// Whether the model has the force-test key "Ftst" that manual fan control requires.
enum class FanForceTestBehavior { requiredForManualMode, absent };
ZOLVAT_DECLARE_ENUM_TEXT(FanForceTestBehavior)
ZOLVAT_DECLARE_CODING(FanForceTestBehavior)

struct FanRecoveryProfileAuthority {
    std::string modelIdentifier;
    std::int64_t fanCount = 0;
    std::string validatedProfileDigest;
    std::string qualificationCampaignDigest;
    std::string operatingSystemBuild;
    std::string guardianBuild;

    // 1 to 32 bytes of model identifier, 1 to 8 fans, two distinct lower-case SHA-256 digests and
    // two builds of the identifier alphabet.
    bool isValid() const;

    bool operator==(const FanRecoveryProfileAuthority&) const = default;
};

ZOLVAT_DECLARE_CODING(FanRecoveryProfileAuthority)

}  // namespace zolvat
