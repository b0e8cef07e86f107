/*
 * Writes and reads a response as an object with one case key, whose value holds the fields of that
 * case. Encoding takes the key from the alternative the variant holds; decoding finds the key,
 * opens its object and rebuilds the alternative through the matching factory. Both directions must
 * use the same keys, or one side can no longer read what the other writes.
 */
#include "core/helper/HardwareHelperResponse.hpp"

#include <vector>

namespace zolvat {

namespace {

// The case keys decode looks for. A name added here without its own branch there would be read as
// `rejected`.
const std::vector<std::string_view> kResponseCaseNames{"health",       "guardianHealth", "guardianRecoveryShape",
                                                       "capabilities", "sensorSnapshot", "rejected"};

// For the cases with a single unnamed value: it goes under the key `_0` inside the case's object.
template <class T>
void encodeSinglePayload(Encoder& encoder, std::string_view caseName, const T& payload) {
    encodeCaseObject(encoder, caseName, [&](Encoder& nested) { nested.encode("_0", payload); });
}

}  // namespace

void Coding<HardwareHelperResponse>::encode(Encoder& encoder, const HardwareHelperResponse& response) {
    using R = HardwareHelperResponse;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The visitor is instantiated once per alternative, and `if constexpr` drops the
            // branches whose members that type lacks.
            if constexpr (std::is_same_v<T, R::Health>) {
                encodeCaseObject(encoder, "health", [&](Encoder& nested) {
                    nested.encode("protocolVersion", value.protocolVersion);
                    nested.encode("build", value.build);
                    nested.encode("instanceID", value.instanceID);
                });
            } else if constexpr (std::is_same_v<T, R::GuardianHealth>) {
                encodeSinglePayload(encoder, "guardianHealth", value.evidence);
            } else if constexpr (std::is_same_v<T, R::GuardianRecoveryShape>) {
                encodeSinglePayload(encoder, "guardianRecoveryShape", value.evidence);
            } else if constexpr (std::is_same_v<T, R::Capabilities>) {
                encodeSinglePayload(encoder, "capabilities", value.capabilities);
            } else if constexpr (std::is_same_v<T, R::SensorSnapshot>) {
                encodeSinglePayload(encoder, "sensorSnapshot", value.snapshot);
            } else {
                // Only Rejected is left for this branch. A new alternative without a branch of its
                // own would land here and fail to compile unless it had a `reason`.
                encodeCaseObject(encoder, "rejected", [&](Encoder& nested) { nested.encode("reason", value.reason); });
            }
        },
        response.value);
}

HardwareHelperResponse Coding<HardwareHelperResponse>::decode(const Decoder& decoder) {
    using R = HardwareHelperResponse;
    std::string caseName = decodeCaseKey(decoder, kResponseCaseNames);
    Decoder payload = caseObjectDecoder(decoder, caseName);
    if (caseName == "health") {
        return R::health(payload.decode<std::int64_t>("protocolVersion"), payload.decode<std::string>("build"),
                         payload.decode<UUID>("instanceID"));
    }
    if (caseName == "guardianHealth") return R::guardianHealth(payload.decode<FanGuardianRelayEvidence>("_0"));
    if (caseName == "guardianRecoveryShape") {
        return R::guardianRecoveryShape(payload.decode<FanGuardianRecoveryShapeRelayEvidence>("_0"));
    }
    if (caseName == "capabilities") return R::capabilities(payload.decode<HardwareHelperCapabilities>("_0"));
    if (caseName == "sensorSnapshot") return R::sensorSnapshot(payload.decode<HardwareSensorSnapshot>("_0"));
    // `rejected` is the one listed name not tested above, so what remains is a refusal.
    return R::rejected(payload.decode<HardwareHelperRejectionCode>("reason"));
}

}  // namespace zolvat
