#pragma once

#include <functional>
#include <optional>

#include "core/power/HomeAssistantStatusSnapshot.hpp"
#include "core/records/TelemetrySample.hpp"

namespace zolvat {

// External power readings over MQTT and Home Assistant publishing.
class ExternalPowerMQTTManaging {
public:
    using MeasurementHandler = std::function<void(const TelemetrySample&)>;
    using StatusProvider = std::function<std::optional<HomeAssistantStatusSnapshot>()>;

    virtual ~ExternalPowerMQTTManaging() = default;
    // Installs both and starts the saved configuration when it is enabled.
    virtual void start(MeasurementHandler onMeasurement, StatusProvider statusProvider) = 0;
    virtual void stop() = 0;
};

}  // namespace zolvat
