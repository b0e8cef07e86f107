#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "ui/Node.hpp"

namespace zolvat {

class ZolvatController;
struct SentinelSystemActionHandoff;

// A sentinel's sleep or shutdown handed to the system, drawn from the controller's handoff
// wherever the person looks: the countdown with "Cancel system action", then the wait for the
// system, and where it is kept on screen, how it ended. Identifiers start with the place's own
// prefix ("missions.sentinel", "now", "menu").
class SentinelSystemActionHandoffView {
public:
    SentinelSystemActionHandoffView(ZolvatController& controller, std::string identifierPrefix)
        : controller_(controller), prefix_(std::move(identifierPrefix)) {}

    // Whole seconds left as the view shows them, never negative.
    static std::int64_t remainingCountdownSeconds(const SentinelSystemActionHandoff& handoff, Date now);

    // What the pending sleep or shutdown will do, for where a mission would be told: "The Mac
    // goes to sleep in 28 s for the finished sentinel."; nothing unless one is pending.
    static std::optional<std::string> pendingSentence(const ZolvatController& controller, Date now);

    // While the handoff is pending; nothing otherwise.
    std::optional<ui::Node> pendingBody() const;
    // Also the ended handoff the controller keeps until the next arming.
    std::optional<ui::Node> body() const;

private:
    ZolvatController& controller_;
    std::string prefix_;
};

}  // namespace zolvat
