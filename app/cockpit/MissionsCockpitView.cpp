/*
 * Draws the mission page from what the controller holds at that moment: body() stacks the header,
 * the optional draft card, the active mission and the list of receipts. The only state carried
 * from one draw to the next is receiptRows_, a cache that lets receiptsCard() reuse rows for
 * receipts that have not changed. That cache is written from const methods, so two draws of the
 * same view must not overlap.
 */
#include "app/cockpit/MissionsCockpitView.hpp"

#include <algorithm>

#include "app/ZolvatController.hpp"
#include "app/cockpit/CockpitLayout.hpp"
#include "app/cockpit/MissionCaptions.hpp"
#include "app/sentinel/SentinelSystemActionHandoffView.hpp"
#include "base/LocalizedStrings.hpp"
#include "ui/DateText.hpp"

namespace zolvat {

using ui::Node;

// The controller is held by reference and has to outlive the view. The draft card is owned and may
// be null, in which case body() leaves it out.
MissionsCockpitView::MissionsCockpitView(ZolvatController& controller, std::unique_ptr<ui::View> sentinelDraftCard)
    : controller_(controller), sentinelDraftCard_(std::move(sentinelDraftCard)) {}

MissionsCockpitView::~MissionsCockpitView() = default;

Node MissionsCockpitView::header() const {
    return cockpit::header(localizedString("Missions"),
                           localizedString("Keep important work alive, prove completion, and leave an auditable receipt."));
}

Node MissionsCockpitView::activeMissionCard() const {
    std::vector<Node> content{cockpit::heading(localizedString("Active"), "scope")};
    if (auto mission = controller_.activeMission()) {
        content.push_back(cockpit::labeledRow(mission->name, missionStateCaption(mission->state)).id("missions.active.row"));
    } else {
        content.push_back(ui::Text(localizedString("No active mission")).foreground("secondary"));
    }
    // The sentinel's sleep or shutdown outlives its mission: it shows here whatever the draft
    // card holds, and how it ended until the next arming.
    if (auto handoff = SentinelSystemActionHandoffView(controller_, "missions.sentinel").body()) {
        content.push_back(ui::Divider());
        content.push_back(std::move(*handoff));
    }
    return cockpit::card(std::move(content)).id("missions.active");
}

// Static, because a row depends on its receipt and the text formatting alone and on nothing in the
// view. That is what makes a finished row fit to be kept between draws.
Node MissionsCockpitView::receiptRow(const MissionReceipt& receipt) {
    Node name = ui::Text(receipt.missionName).font("headline");
    name.set("verbatim", "true").set("lineLimit", "1");
    Node row = ui::VStack({std::move(name),
                           ui::Text(localizedFormat("%@ · %@", {missionOutcomeCaption(receipt.outcome),
                                                                 ui::dateText(receipt.endedAt, ui::DateTextStyle::dateTime)}))
                               .font("caption")
                               .foreground("secondary")
                               .set("lineLimit", "1")},
                          3);
    row.set("alignment", "leading").set("padding.vertical", "4").id("missions.receipt." + receipt.id.uuidString());
    return row;
}

Node MissionsCockpitView::receiptsCard() const {
    const auto& receipts = controller_.missionRuntime().value().receipts();
    std::vector<Node> content{cockpit::heading(localizedString("Receipts"), "checkmark.seal")};
    if (receipts.empty()) {
        // With no receipts left, rows from an earlier history are dropped instead of being held
        // until the next mission ends.
        receiptRows_.clear();
        content.push_back(cockpit::emptyState(localizedString("No mission receipts"), "checkmark.seal",
                                              localizedString("Completed and aborted missions will appear here."))
                              .id("missions.receipts.empty"));
    } else {
        Node list = ui::Container(ui::NodeKind::lazyVStack, {}, {});
        list.set("alignment", "leading").id("missions.receipts.list");
        // The receipts stored now are those listed last, less the oldest that the runtime's bound
        // pushed out, and then the new ones: the rows kept start where the oldest stored now stood.
        std::vector<DrawnReceipt> rows;
        rows.reserve(receipts.size());
        // Calling front() is valid only because this branch has at least one receipt. Example:
        // with rows A, B, C kept and B, C, D stored now, the search stops at B, so B and C are
        // reused and only D is built. If the oldest id is not found, every row is built anew.
        auto kept = std::find_if(receiptRows_.begin(), receiptRows_.end(),
                                 [&](const DrawnReceipt& drawn) { return drawn.receipt.id == receipts.front().id; });
        for (const MissionReceipt& receipt : receipts) {
            // The whole receipt is compared, not just its id, so a changed receipt gets a new row.
            // The iterator then stays where it is, and the receipts after it are normally rebuilt
            // too.
            if (kept != receiptRows_.end() && kept->receipt == receipt) {
                // Moving empties the old entry, so receiptRows_ holds hollow rows from here until
                // it is replaced at the end of this branch.
                rows.push_back(std::move(*kept++));
            } else {
                rows.push_back({receipt, receiptRow(receipt)});
            }
        }
        list.children.reserve(rows.size());
        // Walks backwards to put the newest on top. Each row is copied into the list, since the
        // original stays in the cache for the next draw.
        for (auto drawn = rows.rbegin(); drawn != rows.rend(); ++drawn) list.add(drawn->row);
        content.push_back(std::move(list));
        receiptRows_ = std::move(rows);
    }
    return cockpit::card(std::move(content)).id("missions.receipts");
}

Node MissionsCockpitView::body() const {
    std::vector<Node> content{header()};
    if (sentinelDraftCard_) content.push_back(sentinelDraftCard_->body());
    content.push_back(activeMissionCard());
    content.push_back(receiptsCard());
    return cockpit::page(localizedString("Missions"), 980, std::move(content)).id("cockpit.missions");
}

}  // namespace zolvat
