#pragma once

#include <string>
#include <vector>

#include "app/intents/AppIntent.hpp"
#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/missions/MissionReceipt.hpp"

namespace zolvat {

class ZolvatController;

// The intents' snapshot of a finished mission's receipt, named by the receipt's own identifier.
struct ReceiptEntity {
    static constexpr const char* kTypeDisplayName = "Mission Receipt";
    // The suggestions and the recent-receipts answer stop at this many.
    static constexpr std::size_t kRecentLimit = 20;
    // Its identifier's type and its properties with their titles, in order.
    static const EntityType& entityType();

    UUID id;
    std::string missionName;
    std::string outcome;  // "completed" or "aborted"
    Date startedAt;
    Date endedAt;
    double durationSeconds = 0;  // not clamped: a stored end before the start stays negative

    static ReceiptEntity fromReceipt(const MissionReceipt& receipt);
    DisplayRepresentation displayRepresentation() const;

    bool operator==(const ReceiptEntity&) const = default;
};

// The newest `limit` receipts of the controller's runtime, newest first.
std::vector<ReceiptEntity> recentReceiptEntities(const ZolvatController& controller, std::size_t limit);

struct ReceiptEntityQuery {
    // The stored receipts whose identifiers are asked for, in stored order (oldest first).
    std::vector<ReceiptEntity> entities(const ZolvatController& controller, const std::vector<UUID>& identifiers) const;
    std::vector<ReceiptEntity> suggestedEntities(const ZolvatController& controller) const;
};

}  // namespace zolvat
