/*
 * Turns a safety verdict into an object with one member named after the verdict, and back again.
 * Encoding picks the name from the variant's alternative; decoding reads the name first and lets
 * it choose how the payload is read.
 */
#include "core/missions/SafetyDecision.hpp"

namespace zolvat {

namespace {
constexpr std::array<std::string_view, 6> kSafetyBlockerNames{
    "emergencyStop", "missingLease", "expiredLease", "lowBattery", "seriousThermalPressure", "criticalThermalPressure",
};

void encodeBlockerCase(Encoder& encoder, std::string_view caseName, SafetyBlocker blocker) {
    Encoder payload(encoder.options(), encoder.codingPath());
    payload.encode("_0", blocker);
    encoder.setMember(caseName, payload.take());
}
}  // namespace

ZOLVAT_DEFINE_ENUM_TEXT(SafetyBlocker, kSafetyBlockerNames)
ZOLVAT_DEFINE_RAW_TEXT_CODING(SafetyBlocker)

std::optional<SafetyBlocker> SafetyDecision::blocker() const {
    if (const auto* wait = std::get_if<Wait>(&value)) return wait->blocker;
    if (const auto* abort = std::get_if<Abort>(&value)) return abort->blocker;
    // Proceed is the one alternative that carries no blocker.
    return std::nullopt;
}

void Coding<SafetyDecision>::encode(Encoder& encoder, const SafetyDecision& decision) {
    encoder.object();
    if (const auto* wait = std::get_if<SafetyDecision::Wait>(&decision.value)) {
        encodeBlockerCase(encoder, "wait", wait->blocker);
    } else if (const auto* abort = std::get_if<SafetyDecision::Abort>(&decision.value)) {
        encodeBlockerCase(encoder, "abort", abort->blocker);
    } else {
        encoder.setMember("proceed", JSONObject());
    }
}

SafetyDecision Coding<SafetyDecision>::decode(const Decoder& decoder) {
    std::string caseName = decodeCaseKey(decoder, {"wait", "abort", "proceed"});
    // The dereference relies on decodeCaseKey having returned a key that the object holds.
    const JSONValue& payload = *decoder.object().find(caseName);
    // The path is extended by the case name, so a failure inside the payload can be located below
    // it.
    Decoder nested(payload, decoder.options(), decoder.pathAppending(CodingKey::key(caseName)));
    if (caseName == "proceed") {
        nested.object();  // its members mean nothing, but it must be an object
        return SafetyDecision::proceed();
    }
    auto blocker = nested.decode<SafetyBlocker>("_0");
    // Proceed has returned already, so a name other than wait can only be abort here.
    return caseName == "wait" ? SafetyDecision::wait(blocker) : SafetyDecision::abort(blocker);
}

}  // namespace zolvat
