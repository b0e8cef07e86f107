/*
 * Holds a helper answer as a variant with one struct per case. The static factories build a
 * response, `as` looks at one case without throwing, and the coding declared at the end carries it
 * between the processes.
 */
#pragma once

// What the hardware helper answers: one case per request kind, or a refusal with its code.
// Plain values; the protocol validator judges them against the request they answer.

#include <cstdint>
#include <string>
#include <variant>

#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "core/helper/FanGuardianRelayEvidence.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperRequest.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"

namespace zolvat {

// An aggregate around the variant, so the factories can return a braced case directly. The
// factories take their payload by value and move it in.
struct HardwareHelperResponse {
    // No default member initialisers in the cases: the variant needs them default-constructible
    // while the enclosing type is still incomplete.
    struct Health {
        std::int64_t protocolVersion;
        std::string build;
        UUID instanceID;
        bool operator==(const Health&) const = default;
    };
    struct GuardianHealth {
        FanGuardianRelayEvidence evidence;
        bool operator==(const GuardianHealth&) const = default;
    };
    struct GuardianRecoveryShape {
        FanGuardianRecoveryShapeRelayEvidence evidence;
        bool operator==(const GuardianRecoveryShape&) const = default;
    };
    struct Capabilities {
        HardwareHelperCapabilities capabilities;
        bool operator==(const Capabilities&) const = default;
    };
    struct SensorSnapshot {
        HardwareSensorSnapshot snapshot;
        bool operator==(const SensorSnapshot&) const = default;
    };
    // The only case that answers no request kind of its own; it may answer a request of any kind.
    struct Rejected {
        HardwareHelperRejectionCode reason;
        bool operator==(const Rejected&) const = default;
    };

    // The first alternative is what a default-constructed response holds: a Health with
    // protocolVersion 0, not an empty state. Moving another case to the front would change that.
    std::variant<Health, GuardianHealth, GuardianRecoveryShape, Capabilities, SensorSnapshot, Rejected> value;

    static HardwareHelperResponse health(std::int64_t protocolVersion, std::string build, UUID instanceID) {
        return {Health{protocolVersion, std::move(build), instanceID}};
    }
    static HardwareHelperResponse guardianHealth(FanGuardianRelayEvidence evidence) {
        return {GuardianHealth{std::move(evidence)}};
    }
    static HardwareHelperResponse guardianRecoveryShape(FanGuardianRecoveryShapeRelayEvidence evidence) {
        return {GuardianRecoveryShape{std::move(evidence)}};
    }
    static HardwareHelperResponse capabilities(HardwareHelperCapabilities capabilities) {
        return {Capabilities{std::move(capabilities)}};
    }
    static HardwareHelperResponse sensorSnapshot(HardwareSensorSnapshot snapshot) {
        return {SensorSnapshot{std::move(snapshot)}};
    }
    static HardwareHelperResponse rejected(HardwareHelperRejectionCode reason) { return {Rejected{reason}}; }

    // Null when the response holds another case: on a refusal, as<Health>() gives null and
    // as<Rejected>() the reason. The pointer leads into this response, so it must not outlive it
    // or be kept across an assignment to `value`.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    // Equal only when both hold the same case with equal contents.
    bool operator==(const HardwareHelperResponse&) const = default;
};

ZOLVAT_DECLARE_CODING(HardwareHelperResponse)

}  // namespace zolvat
