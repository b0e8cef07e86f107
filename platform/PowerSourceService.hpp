#pragma once

#include <optional>

#include "base/JSONValue.hpp"
#include "platform/NotificationObserver.hpp"

namespace zolvat::platform {

// The system's power-source list. Each source is described by a dictionary of typed values
// ("Current Capacity", "Power Source State", "Is Charging", "Voltage", ...).
class PowerSourceService {
public:
    virtual ~PowerSourceService() = default;

    // nullopt when the system gives no power-source information. Otherwise the list as the system
    // hands it over: normally an array with one description (an object) per source, where a source
    // without a description is null. Callers check each kind, as the system promises none.
    virtual std::optional<JSONValue> copyPowerSources() const = 0;
    // `changed` hears (on any thread) each change of the sources that the system announces, until
    // removed; where it announces none, only reading finds a change.
    virtual NotificationObserverToken addPowerSourceObserver(NotificationHandler changed) {
        (void)changed;
        return {};
    }
    // Harmless for an unknown token.
    virtual void removePowerSourceObserver(NotificationObserverToken token) { (void)token; }
};

}  // namespace zolvat::platform
