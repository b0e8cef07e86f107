#pragma once

#include <functional>
#include <vector>

#include "base/UUID.hpp"
#include "companion/ZolvatCompanionMessage.hpp"
#include "companion/ZolvatCompanionStatus.hpp"

namespace zolvat {

// The controller's side of the companion link, installed once at launch.
struct CompanionHandlers {
    std::function<ZolvatCompanionStatus()> statusProvider;
    std::function<std::vector<ZolvatCompanionReceiptSummary>()> receiptsProvider;
    // Whether the request was carried out.
    std::function<bool(const ZolvatCompanionMessage&)> requestHandler;
};

// The companion link: a listener for one paired device at a time.
class CompanionServing {
public:
    virtual ~CompanionServing() = default;
    // Stores the handlers; calls none of them.
    virtual void setHandlers(CompanionHandlers handlers) = 0;
    // Whether a companion request waits for the user's approval.
    virtual bool hasPendingRequest() const = 0;
    virtual void start() = 0;
    // Cancels the listener, pairing, session and any pending request.
    virtual void stop() = 0;
    // Tells a connected companion that a mission started or ended.
    virtual void notifyMissionChange(const UUID& missionID) = 0;
};

}  // namespace zolvat
