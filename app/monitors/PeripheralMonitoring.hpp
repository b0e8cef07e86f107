#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/records/PeripheralTimeline.hpp"

namespace zolvat {

// The peripheral inventory and its timeline ("peripheral-timeline-v1.json").
class PeripheralMonitoring {
public:
    using MissionIDProvider = std::function<std::optional<UUID>()>;

    virtual ~PeripheralMonitoring() = default;
    virtual const PeripheralTimeline& timeline() const = 0;
    // Starts the network path monitor and the 30-second refresh, and refreshes once.
    virtual void start(MissionIDProvider missionID) = 0;
    virtual void refreshInventory(Date now) = 0;
    // Stops both and saves the timeline.
    virtual void stop() = 0;
    // Empties the events and keeps the latest snapshot; false when nothing was changed.
    virtual bool clearHistory() = 0;
    // The last persistence problem, localized.
    virtual const std::optional<std::string>& persistenceWarning() const = 0;
};

}  // namespace zolvat
