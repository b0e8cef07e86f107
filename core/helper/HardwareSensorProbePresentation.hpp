#pragma once

// One sensor backend's probe as the application shows it: the probe evidence with how far it can
// still be relied on.

#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.hpp"
#include "base/Duration.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"

namespace zolvat {

enum class HardwareSensorProbeEvidenceStatus { current, aging, expired, untrusted };

struct HardwareSensorProbePresentation {
    HardwareSensorBackend backend = HardwareSensorBackend::powermetrics;
    HardwareSensorProbeState state = HardwareSensorProbeState::unavailable;
    Date observedAt;
    std::int64_t sampleCount = 0;
    HardwareSensorProbeEvidenceStatus evidenceStatus = HardwareSensorProbeEvidenceStatus::untrusted;
    // The probe's source where one stands in for the Mac's own.
    std::optional<std::string> source;

    // The probe's fields, aged by the hardware evidence freshness rule; `untrusted` whatever its
    // age while the privileged suite is not trusted.
    static HardwareSensorProbePresentation make(const HardwareSensorProbeEvidence& probe, bool secureSuiteTrusted,
                                                Seconds samplingInterval, Date now);

    bool operator==(const HardwareSensorProbePresentation&) const = default;
};

}  // namespace zolvat
