/*
 * Copies mission receipts out of the controller's runtime into entities that intents can list,
 * look up by identifier and display. Both ways of fetching them go through `fromReceipt`, which
 * reduces the outcome to one of two fixed words that `displayRepresentation` later translates.
 * Suggestions walk the stored receipts backwards, while the lookup keeps their stored order.
 */
#include "app/intents/ReceiptEntity.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "base/LocalizedStrings.hpp"

namespace zolvat {

ReceiptEntity ReceiptEntity::fromReceipt(const MissionReceipt& receipt) {
    return ReceiptEntity{receipt.id,
                         receipt.missionName,
                         receipt.outcome == MissionOutcome::aborted ? "aborted" : "completed",
                         receipt.startedAt,
                         receipt.endedAt,
                         receipt.endedAt.timeIntervalSince(receipt.startedAt)};
}

const EntityType& ReceiptEntity::entityType() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The keys spell the struct's fields as text, which the compiler does not check.
    static const EntityType type{kTypeDisplayName,
                                 "UUID",
                                 {{"missionName", "Mission", EntityValueType::text},
                                  {"outcome", "Outcome", EntityValueType::text},
                                  {"startedAt", "Started At", EntityValueType::date},
                                  {"endedAt", "Ended At", EntityValueType::date},
                                  {"durationSeconds", "Duration in Seconds", EntityValueType::number, "seconds"}}};
    return type;
}

DisplayRepresentation ReceiptEntity::displayRepresentation() const {
    if (outcome == "completed") return {missionName, localizedString("Completed")};
    if (outcome == "aborted") return {missionName, localizedString("Aborted")};
    // The field is an open string, so any other text is shown as it stands, untranslated.
    return {missionName, outcome};
}

std::vector<ReceiptEntity> recentReceiptEntities(const ZolvatController& controller, std::size_t limit) {
    const auto& receipts = controller.missionRuntime().value().receipts();
    std::vector<ReceiptEntity> entities;
    // With 25 receipts and a limit of 20, this copies the 25th back to the 6th; a limit of 0
    // copies none.
    for (auto it = receipts.rbegin(); it != receipts.rend() && entities.size() < limit; ++it) {
        entities.push_back(ReceiptEntity::fromReceipt(*it));
    }
    return entities;
}

std::vector<ReceiptEntity> ReceiptEntityQuery::entities(const ZolvatController& controller,
                                                        const std::vector<UUID>& identifiers) const {
    std::vector<ReceiptEntity> entities;
    for (const MissionReceipt& receipt : controller.missionRuntime().value().receipts()) {
        // The walk goes over receipts, not identifiers, so an identifier given twice adds no
        // second entity and an unknown one is skipped silently.
        if (std::find(identifiers.begin(), identifiers.end(), receipt.id) != identifiers.end()) {
            entities.push_back(ReceiptEntity::fromReceipt(receipt));
        }
    }
    return entities;
}

std::vector<ReceiptEntity> ReceiptEntityQuery::suggestedEntities(const ZolvatController& controller) const {
    return recentReceiptEntities(controller, ReceiptEntity::kRecentLimit);
}

}  // namespace zolvat
