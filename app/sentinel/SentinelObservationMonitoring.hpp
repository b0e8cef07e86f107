#pragma once

#include <functional>
#include <optional>

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/sentinel/SentinelObservations.hpp"

namespace zolvat {

// Where a monitor hands its raw observations, on the main loop.
struct SentinelObservationHandlers {
    std::function<void(UUID conditionID, const SentinelProcessObservation&)> process;
    // An absent snapshot: no trusted reading of the file was possible.
    std::function<void(UUID conditionID, Date observedAt, const std::optional<SentinelFileSnapshot>&)> file;
    std::function<void(UUID conditionID, const SentinelTransferSnapshot&)> transfer;
    // At the start of every tick, with the current time.
    std::function<void(Date now)> tick;
    // The computer slept, or the reads stopped for longer than a few ticks: what was read before
    // tells nothing about the time between, so every quiet period starts again from the next read.
    std::function<void()> observationInterrupted;
};

// Watches an armed sentinel plan's targets.
class SentinelObservationMonitoring {
public:
    virtual ~SentinelObservationMonitoring() = default;
    // Does nothing while running.
    virtual void start() = 0;
    // Harmless when repeated.
    virtual void stop() = 0;
};

}  // namespace zolvat
