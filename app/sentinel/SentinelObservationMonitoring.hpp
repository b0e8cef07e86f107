#pragma once

namespace zolvat {

// Watches an armed sentinel plan's targets.
class SentinelObservationMonitoring {
public:
    virtual ~SentinelObservationMonitoring() = default;
    // Harmless when repeated.
    virtual void stop() = 0;
};

}  // namespace zolvat
