#pragma once

#include "core/sentinel/SentinelAction.hpp"

namespace zolvat {

// How far a pending sentinel sleep or shutdown has gone: until the request is sent the countdown
// card's "Cancel system action" takes it back; after, the system (or its prompt) has it.
enum class PendingSystemActionStage { countingDown, requested };

// The sleep or shutdown a finished sentinel has handed to the system and that has not ended yet.
struct PendingSystemAction {
    SentinelAction action = SentinelAction::sleepSystem;
    PendingSystemActionStage stage = PendingSystemActionStage::countingDown;

    bool operator==(const PendingSystemAction&) const = default;
};

}  // namespace zolvat
