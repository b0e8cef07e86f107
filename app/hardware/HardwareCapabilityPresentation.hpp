#pragma once

// The one place that words the hardware suite for the user: labels and one-sentence explanations
// of capabilities, their evidence, sensor probes, evidence freshness, the qualification session
// and campaign, display-brightness recovery, automatic brightness and the suite's trust verdict.
// Pure mappings, localized with the English text as key.

#include <optional>
#include <string>

#include "app/brightness/DisplayBrightnessMonitoring.hpp"
#include "core/brightness/DDCCIBrightnessChannelAdmission.hpp"
#include "core/brightness/DDCCIBrightnessRecoveryBootstrap.hpp"
#include "core/helper/HardwareHelperCapabilities.hpp"
#include "core/helper/HardwareHelperDiagnosticReadiness.hpp"
#include "core/helper/HardwareHelperDiagnostics.hpp"
#include "core/helper/HardwareSensorProbePresentation.hpp"
#include "core/helper/HardwareSensorSnapshot.hpp"
#include "core/qualification/HardwareEvidenceFreshness.hpp"
#include "core/qualification/HardwareQualificationCampaign.hpp"
#include "core/qualification/HardwareQualificationSession.hpp"
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

namespace zolvat {

std::string localizedTitle(DDCCIBindingStrength strength);
// None for the states that need no notice (ready, available but not prepared, and a missing
// key while no recovery evidence exists).
std::optional<std::string> localizedNotice(const DDCCIBrightnessRecoveryBootstrapState& state);
std::string localizedTitle(HardwareCapabilityAvailability availability);
std::string localizedSummary(const AutomaticBrightnessRuntimeState& state);
std::string localizedTitle(HardwareCapability capability);
std::string localizedTitle(HardwareSensorBackend backend);
// The backend's title with the source that was read for it where one stands in on Linux (applesmc,
// hwmon or RAPL); the title alone for the Mac's own SMC or powermetrics, or where none was found.
std::string localizedProbeTitle(HardwareSensorBackend backend, const std::optional<std::string>& source);
std::string localizedTitle(HardwareSensorProbeState state);
// The probe state's label, prefixed by how far its evidence has aged.
std::string localizedStatus(const HardwareSensorProbePresentation& presentation);
std::string localizedTitle(HardwareEvidenceFreshness freshness);
bool isStale(HardwareEvidenceFreshness freshness);
std::string localizedEvidence(const HardwareCapabilityAssessment& assessment);
// The label and the sentence of one capability's row: an availability the labels above word for
// display brightness alone (none found on this hardware), and an assessment no row of the evidence
// derivation matches, are said for the capability itself.
std::string localizedTitle(HardwareCapability capability, HardwareCapabilityAvailability availability);
std::string localizedEvidence(HardwareCapability capability, const HardwareCapabilityAssessment& assessment);
std::string localizedTitle(HardwareModelAdmissionState admission);
// Source, revision and campaign prefixes, expected channels and the release gate, on one line.
std::string localizedProvenance(const HardwareModelCapabilityEvidence& evidence);
std::string localizedStatusTitle(const HardwareQualificationSession& session);
std::string localizedExplanation(const HardwareQualificationSession& session);
std::string localizedTitle(HardwareQualificationCampaignCheck check);
std::string localizedTitle(HardwareQualificationCampaignOutcome outcome);
std::string localizedTitle(HardwareHelperDiagnosticReadiness readiness);
std::string localizedDetail(HardwareHelperDiagnosticReadiness readiness);
// The readiness wording, except that a signature issue words a rejected signature itself.
std::string localizedTitle(const HardwareHelperDiagnosticEvaluation& evaluation);
std::string localizedDetail(const HardwareHelperDiagnosticEvaluation& evaluation);

}  // namespace zolvat
