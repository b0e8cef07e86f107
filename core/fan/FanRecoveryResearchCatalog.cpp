#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include "base/RecordCoding.hpp"

namespace zolvat {

namespace {

const auto kProfileFields = recordFields<FanRecoveryResearchProfile>(
    field("modelIdentifier", &FanRecoveryResearchProfile::modelIdentifier),
    field("fanCount", &FanRecoveryResearchProfile::fanCount),
    field("modeKeyVariant", &FanRecoveryResearchProfile::modeKeyVariant),
    field("forceTestBehavior", &FanRecoveryResearchProfile::forceTestBehavior),
    field("sourceRevision", &FanRecoveryResearchProfile::sourceRevision));

}  // namespace

void Coding<FanRecoveryResearchProfile>::encode(Encoder& encoder, const FanRecoveryResearchProfile& value) {
    kProfileFields.encode(encoder, value);
}
FanRecoveryResearchProfile Coding<FanRecoveryResearchProfile>::decode(const Decoder& decoder) {
    return kProfileFields.decode(decoder);
}

namespace FanRecoveryResearchCatalog {

const std::vector<FanRecoveryResearchProfile>& profiles() {
    static const std::vector<FanRecoveryResearchProfile> builtIn{
        {"Mac16,6", 2, FanModeKeyVariant::uppercaseM, FanForceTestBehavior::requiredForManualMode,
         std::string(sourceRevision)},
        {"Mac17,7", 2, FanModeKeyVariant::lowercaseM, FanForceTestBehavior::absent, std::string(sourceRevision)},
    };
    return builtIn;
}

std::optional<FanRecoveryResearchProfile> profile(std::string_view modelIdentifier) {
    for (const auto& candidate : profiles()) {
        if (candidate.modelIdentifier == modelIdentifier) return candidate;
    }
    return std::nullopt;
}

}  // namespace FanRecoveryResearchCatalog

}  // namespace zolvat
