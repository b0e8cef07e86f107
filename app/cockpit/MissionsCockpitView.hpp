#pragma once

#include <memory>
#include <vector>

#include "core/missions/MissionReceipt.hpp"
#include "ui/View.hpp"

namespace zolvat {

class ZolvatController;

// The cockpit's mission ledger: a header, the sentinel draft card, the active mission with its
// state and every stored receipt, newest first. It starts and ends nothing itself.
class MissionsCockpitView final : public ui::View {
public:
    // The sentinel draft card is placed unchanged between the header and the active mission.
    MissionsCockpitView(ZolvatController& controller, std::unique_ptr<ui::View> sentinelDraftCard);
    ~MissionsCockpitView() override;
    MissionsCockpitView(const MissionsCockpitView&) = delete;
    MissionsCockpitView& operator=(const MissionsCockpitView&) = delete;

    ui::Node body() const override;

    ui::Node header() const;
    ui::Node activeMissionCard() const;
    ui::Node receiptsCard() const;
    static ui::Node receiptRow(const MissionReceipt& receipt);

private:
    ZolvatController& controller_;
    std::unique_ptr<ui::View> sentinelDraftCard_;
    // The rows of the receipts listed last, oldest first as the runtime keeps them: a body built
    // after a mission's end makes the one new row and takes the others as they were, whatever the
    // length of the history.
    struct DrawnReceipt {
        MissionReceipt receipt;
        ui::Node row;
    };
    mutable std::vector<DrawnReceipt> receiptRows_;
};

}  // namespace zolvat
