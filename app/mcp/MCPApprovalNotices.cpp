/*
 * Keeps at most one desktop notice in step with the request that waits for approval, and turns a
 * click on it into a callback. show() compares the waiting request's id with shown_ and withdraws
 * or adds a notice when they differ; answer() checks a response against the same shown_ before
 * calling out. Responses are posted to the main loop, where show() also runs, so shown_ needs no
 * lock.
 */
#include "app/mcp/MCPApprovalNotices.hpp"

#include "base/LocalizedStrings.hpp"

namespace zolvat {

MCPApprovalNotices::MCPApprovalNotices(MainLoop& loop, platform::UserNotificationCenter& notifications,
                                       Description describe, Answers answers)
    : loop_(loop),
      notifications_(notifications),
      describe_(std::move(describe)),
      answers_(std::move(answers)),
      selfToken_(std::make_shared<MCPApprovalNotices*>(this)) {
    // A posted task can run after the destructor, so it holds a weak token instead of `this`; once
    // the token is gone, lock() fails and the response is dropped.
    std::weak_ptr<MCPApprovalNotices*> weak = selfToken_;
    // Told on any thread: the answer waits for the loop.
    observer_ = notifications_.addResponseObserver([weak, &loop](const platform::UserNotificationResponse& response) {
        loop.post([weak, response] {
            if (auto self = weak.lock()) (*self)->answer(response);
        });
    });
}

MCPApprovalNotices::~MCPApprovalNotices() {
    notifications_.removeResponseObserver(observer_);
    show(std::nullopt);
}

std::string MCPApprovalNotices::noticeIdentifier(const UUID& id) { return "mcp.approval." + id.uuidString(); }

void MCPApprovalNotices::show(const std::optional<ZolvatMCPMutationChallenge>& pending) {
    // An approved request waits only for the agent's repeat: there is nothing left to ask.
    const std::optional<UUID> waiting = pending && !pending->isApproved ? std::optional(pending->id) : std::nullopt;
    // A repeated call for the same id stops here, so a dismissed notice is not raised again. Going
    // from request A to B withdraws A and adds B; approving A withdraws it and adds nothing.
    if (waiting == shown_) return;
    if (shown_) notifications_.withdraw(noticeIdentifier(*shown_));
    shown_ = waiting;
    if (!waiting) return;
    platform::UserNotificationRequest notice{noticeIdentifier(*waiting), localizedString("MCP action approval required"),
                                             describe_(*pending)};
    notice.actions = {{std::string(approveAction), localizedString("Approve once")},
                      {std::string(rejectAction), localizedString("Reject")},
                      {std::string(openAction), localizedString("Review in Zolvat Settings")}};
    notifications_.add(std::move(notice));
}

void MCPApprovalNotices::answer(const platform::UserNotificationResponse& response) {
    const auto* invoked = std::get_if<platform::UserNotificationResponse::ActionInvoked>(&response.event);
    // Only the notice of the request that waits now answers it; an older one's buttons do nothing.
    if (!invoked || !shown_ || response.identifier != noticeIdentifier(*shown_)) return;
    if (invoked->actionIdentifier == approveAction) {
        // An empty callback is skipped, since calling an empty std::function throws.
        if (answers_.approve) answers_.approve();
    } else if (invoked->actionIdentifier == rejectAction) {
        if (answers_.reject) answers_.reject();
    } else if (invoked->actionIdentifier == openAction) {
        if (answers_.openCard) answers_.openCard();
    }
}

}  // namespace zolvat
