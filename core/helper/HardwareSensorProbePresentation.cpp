/*
 * Turns one backend's probe evidence into the value the application shows, adding how far it can
 * still be relied on. Trust is settled before age, so the clock matters only for a trusted suite.
 */
#include "core/helper/HardwareSensorProbePresentation.hpp"

#include "core/qualification/HardwareEvidenceFreshness.hpp"

namespace zolvat {

HardwareSensorProbePresentation HardwareSensorProbePresentation::make(const HardwareSensorProbeEvidence& probe,
                                                                      bool secureSuiteTrusted, Seconds samplingInterval,
                                                                      Date now) {
    // Starts as untrusted, so the early return below needs no assignment of its own. The
    // initialiser is positional and has to follow the order of the struct's fields.
    HardwareSensorProbePresentation presentation{probe.backend,    probe.state,
                                                 probe.observedAt, probe.sampleCount,
                                                 HardwareSensorProbeEvidenceStatus::untrusted, probe.source};
    if (!secureSuiteTrusted) return presentation;
    // The switch replaces the untrusted start value on each of its paths; it copies nothing else,
    // since the probe's own state stays as reported even when expired.
    switch (HardwareEvidenceFreshnessPolicy::evaluate(probe.observedAt, samplingInterval, now)) {
        case HardwareEvidenceFreshness::fresh: presentation.evidenceStatus = HardwareSensorProbeEvidenceStatus::current; break;
        case HardwareEvidenceFreshness::aging: presentation.evidenceStatus = HardwareSensorProbeEvidenceStatus::aging; break;
        // A probe always has an observation time; neverObserved cannot arise but reads as expired.
        case HardwareEvidenceFreshness::expired:
        case HardwareEvidenceFreshness::neverObserved:
            presentation.evidenceStatus = HardwareSensorProbeEvidenceStatus::expired;
            break;
    }
    return presentation;
}

}  // namespace zolvat
