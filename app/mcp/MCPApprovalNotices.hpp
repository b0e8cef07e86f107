#pragma once

// Tells the person of an agent's request that waits for approval outside the settings window: a
// desktop notification naming the request, with "Approve once" and "Reject" where the notification
// server shows buttons (a click on the notice opens the approval card, and so does a server that
// shows none), withdrawn once the request is approved, rejected, expired or dropped. The settings
// card stays the request's own place; the notice only points there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/MainLoop.hpp"
#include "base/UUID.hpp"
#include "core/mcp/ZolvatMCPMutationApprovalCoordinator.hpp"
#include "platform/UserNotificationCenter.hpp"

namespace zolvat {

class MCPApprovalNotices {
public:
    // What the person's choice on a notice does, on the main loop.
    struct Answers {
        std::function<void()> approve;
        std::function<void()> reject;
        std::function<void()> openCard;
    };
    // The one-line description of the request, as its settings card gives it.
    using Description = std::function<std::string(const ZolvatMCPMutationChallenge&)>;

    static constexpr std::string_view approveAction = "approve";
    static constexpr std::string_view rejectAction = "reject";
    // The notification server's name for a click on the notice itself.
    static constexpr std::string_view openAction = "default";

    MCPApprovalNotices(MainLoop& loop, platform::UserNotificationCenter& notifications, Description describe,
                       Answers answers);
    // Withdraws the notice still shown.
    ~MCPApprovalNotices();
    MCPApprovalNotices(const MCPApprovalNotices&) = delete;
    MCPApprovalNotices& operator=(const MCPApprovalNotices&) = delete;

    // The request that waits for the person now: a new one is told once, one approved or gone has
    // its notice withdrawn. Main loop.
    void show(const std::optional<ZolvatMCPMutationChallenge>& pending);

    // The notice's identifier for the challenge `id`.
    static std::string noticeIdentifier(const UUID& id);
    // The challenge whose notice is shown; none while none is.
    const std::optional<UUID>& shownChallenge() const { return shown_; }

private:
    void answer(const platform::UserNotificationResponse& response);

    MainLoop& loop_;
    platform::UserNotificationCenter& notifications_;
    Description describe_;
    Answers answers_;
    std::optional<UUID> shown_;
    // Lets a response that arrives after the notices are gone find nothing.
    std::shared_ptr<MCPApprovalNotices*> selfToken_;
    platform::NotificationObserverToken observer_;
};

}  // namespace zolvat
