/*
 * Models what a client can ask the guardian and what it can get back. A request or response is a
 * variant of small nested structs, built through static functions and read by testing which
 * alternative it holds. Either one travels in an envelope with an identifier, a protocol version
 * and a send time, and the response repeats the identifier of its request so that the two can be
 * matched.
 */
#pragma once

// The two envelopes of the fan guardian protocol and what they carry. Built and decoded without
// checks: FanGuardianProtocolValidator judges them where they are received.

#include <cstdint>
#include <string>
#include <variant>

#include "base/Coding.hpp"
#include "core/fan/FanGuardianProtocol.hpp"
#include "core/fan/FanRecoveryModeEvidence.hpp"
#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"

namespace zolvat {

// Health and RecoveryShape have no members; they are separate types so that the variant can tell
// the two questions apart.
struct FanGuardianRequest {
    struct Health {
        bool operator==(const Health&) const = default;
    };
    struct RecoveryShape {
        bool operator==(const RecoveryShape&) const = default;
    };
    struct ControllerHeartbeat {
        AuthenticatedFanControllerHeartbeat heartbeat;
        bool operator==(const ControllerHeartbeat&) const = default;
    };
    struct EmergencyRestore {
        UUID journalID;
        bool operator==(const EmergencyRestore&) const = default;
    };

    // The first alternative is what a default-constructed request holds, here a harmless health
    // query. Putting another type first would change that.
    std::variant<Health, RecoveryShape, ControllerHeartbeat, EmergencyRestore> value;

    static FanGuardianRequest health() { return {Health{}}; }
    static FanGuardianRequest recoveryShape() { return {RecoveryShape{}}; }
    static FanGuardianRequest controllerHeartbeat(AuthenticatedFanControllerHeartbeat heartbeat) {
        return {ControllerHeartbeat{heartbeat}};
    }
    static FanGuardianRequest emergencyRestore(UUID journalID) { return {EmergencyRestore{journalID}}; }

    bool operator==(const FanGuardianRequest&) const = default;
};

struct FanGuardianRequestEnvelope {
    // Echoed in the response and handed to the replay guard, so a new request needs a new
    // identifier.
    UUID requestID;
    // Starts as this build's version, while decoding stores what the peer sent, so a mismatch can
    // be detected.
    std::int64_t protocolVersion = FanGuardianProtocol::version;
    Date sentAt;
    FanGuardianRequest request;

    bool operator==(const FanGuardianRequestEnvelope&) const = default;
};

// The defaults promise nothing: not ready, not probed, no store.
struct FanGuardianHealth {
    std::int64_t protocolVersion = FanGuardianProtocol::version;
    std::string build;
    UUID instanceID;
    // May be true only together with candidateReadQualified; the validator refuses any other
    // combination.
    bool recoveryBackendReady = false;
    FanGuardianRecoveryReadState recoveryReadState = FanGuardianRecoveryReadState::notProbed;
    FanGuardianJournalState journalState = FanGuardianJournalState::storeUnavailable;

    bool operator==(const FanGuardianHealth&) const = default;
};

// The executor fills the build and instance with the same values it reports in a health answer.
struct FanGuardianRecoveryShapeEvidence {
    std::string guardianBuild;
    UUID guardianInstanceID;
    FanRecoveryShapeDiscoveryReport report;

    bool operator==(const FanGuardianRecoveryShapeEvidence&) const = default;
};

// Heartbeats and emergency restores have no answer type of their own here.
struct FanGuardianResponse {
    struct Health {
        FanGuardianHealth health;
        bool operator==(const Health&) const = default;
    };
    struct RecoveryShape {
        FanGuardianRecoveryShapeEvidence evidence;
        bool operator==(const RecoveryShape&) const = default;
    };
    struct Rejected {
        FanGuardianRejectionCode code;
        bool operator==(const Rejected&) const = default;
    };

    std::variant<Health, RecoveryShape, Rejected> value;

    static FanGuardianResponse health(FanGuardianHealth health) { return {Health{std::move(health)}}; }
    static FanGuardianResponse recoveryShape(FanGuardianRecoveryShapeEvidence evidence) {
        return {RecoveryShape{std::move(evidence)}};
    }
    static FanGuardianResponse rejected(FanGuardianRejectionCode code) { return {Rejected{code}}; }

    bool operator==(const FanGuardianResponse&) const = default;
};

struct FanGuardianResponseEnvelope {
    UUID requestID;
    std::int64_t protocolVersion = FanGuardianProtocol::version;
    Date sentAt;
    FanGuardianResponse response;

    bool operator==(const FanGuardianResponseEnvelope&) const = default;
};

ZOLVAT_DECLARE_CODING(FanGuardianRequest)
ZOLVAT_DECLARE_CODING(FanGuardianRequestEnvelope)
ZOLVAT_DECLARE_CODING(FanGuardianHealth)
ZOLVAT_DECLARE_CODING(FanGuardianRecoveryShapeEvidence)
ZOLVAT_DECLARE_CODING(FanGuardianResponse)
ZOLVAT_DECLARE_CODING(FanGuardianResponseEnvelope)

}  // namespace zolvat
