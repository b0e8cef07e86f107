#pragma once

// What the two devices say to each other once a session is open. The Mac sends status, receipts
// and notification requests; the companion asks for status, a display wake or an emergency stop.

#include <optional>
#include <variant>
#include <vector>

#include "base/Coding.hpp"
#include "base/UUID.hpp"
#include "companion/ZolvatCompanionEnumerations.hpp"
#include "companion/ZolvatCompanionStatus.hpp"

namespace zolvat {

struct ZolvatCompanionMessage {
    static constexpr std::size_t maximumReceipts = 20;

    struct Status {
        ZolvatCompanionStatus status;
        bool operator==(const Status&) const = default;
    };
    struct Receipts {
        std::vector<ZolvatCompanionReceiptSummary> receipts;
        bool operator==(const Receipts&) const = default;
    };
    struct RequestNotification {
        UUID missionID;
        UUID idempotencyKey;
        bool operator==(const RequestNotification&) const = default;
    };
    struct RequestDisplayWake {
        UUID missionID;
        UUID idempotencyKey;
        bool operator==(const RequestDisplayWake&) const = default;
    };
    struct RequestEmergencyStop {
        UUID missionID;
        UUID idempotencyKey;
        bool operator==(const RequestEmergencyStop&) const = default;
    };
    struct RequestStatus {
        UUID idempotencyKey;
        bool operator==(const RequestStatus&) const = default;
    };

    std::variant<Status, Receipts, RequestNotification, RequestDisplayWake, RequestEmergencyStop, RequestStatus> value;

    // The capability a lease must grant for this message to travel.
    ZolvatCompanionCapability requiredCapability() const;
    // The requests carry one; status and receipts do not.
    std::optional<UUID> idempotencyKey() const;
    // Building checks nothing; this applies the rules to a decoded message.
    void validate() const;

    bool operator==(const ZolvatCompanionMessage&) const = default;
};

ZOLVAT_DECLARE_CODING(ZolvatCompanionMessage)

}  // namespace zolvat
