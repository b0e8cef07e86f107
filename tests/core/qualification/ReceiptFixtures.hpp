/*
 * Builds a complete receipt whose parts agree with each other, so that a test can change one part
 * and know that the refusal comes from that change. Time and model are parameters; the other
 * values are fixed, which makes receipts from successive passes comparable.
 */
#pragma once

// A receipt of a healthy read-only pass on a two-fan Mac: both backends qualified, every counted
// capability backed by its samples, one readable and controlled display.

#include <string>

#include "core/qualification/HardwareQualificationReceipt.hpp"

namespace zolvat::testing {

inline HardwareQualificationReceipt healthyReceipt(Date at, std::string model = "Mac16,1") {
    using A = HardwareCapabilityAvailability;
    using S = HardwareCapabilitySource;
    using R = HardwareReadbackRequirement;
    using B = HardwareRollbackRequirement;
    using V = HardwareValidationLevel;
    using C = HardwareCapability;
    using M = TelemetryMetric;
    HardwareQualificationReceipt receipt;
    receipt.schemaVersion = 1;
    receipt.generatedAt = at;
    receipt.machineModelIdentifier = std::move(model);
    receipt.operatingSystemVersion = "Version 26.1 (Build 25B78)";
    receipt.applicationBuild = "412";
    receipt.helperProtocolVersion = 9;
    receipt.helperBuild = "19";
    receipt.guardianProtocolVersion = 5;
    receipt.guardianBuild = "7";
    receipt.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::healthyReadOnly;
    receipt.recoveryReadState = FanGuardianRecoveryReadState::notProbed;
    // Tests edit these entries by index, for example 3 for the power samples and 4 for brightness,
    // so the order must stay as it is.
    receipt.capabilities = {
        {C::numericTemperatures, A::availableReadOnly, S::privilegedHelper, R::notApplicable, B::notApplicable,
         V::hardwareTested},
        {C::fanTelemetry, A::availableReadOnly, S::privilegedHelper, R::notApplicable, B::notApplicable,
         V::hardwareTested},
        {C::fanPolicy, A::unavailable, S::none, R::required, B::required, V::notValidated},
        {C::privilegedPowerSamples, A::availableReadOnly, S::privilegedHelper, R::notApplicable, B::notApplicable,
         V::hardwareTested},
        {C::displayBrightness, A::availableControlled, S::publicAPI, R::verified, B::verified, V::hardwareTested},
    };
    // The sample counts follow from the topology below: 4 is one sample for each of the four power
    // metrics, and 12 is 8 CPU temperatures, 2 GPU temperatures and 2 fan speeds. Changing a
    // metric count means changing its probe too. Both probes precede the receipt by one second.
    receipt.backendProbes = {
        {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::qualified, at - 1, 4, std::nullopt},
        {HardwareSensorBackend::appleSMC, HardwareSensorProbeState::qualified, at - 1, 12, std::nullopt},
    };
    receipt.topology = HardwareQualificationTopology::make(
        {{M::cpuTemperature, 8}, {M::gpuTemperature, 2}, {M::fanSpeed, 2}, {M::cpuPower, 1}, {M::gpuPower, 1},
         {M::anePower, 1}, {M::socPower, 1}},
        2, 8, 8, 2, 2, 1, 1);
    return receipt;
}

}  // namespace zolvat::testing
