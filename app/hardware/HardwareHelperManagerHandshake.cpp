// Which helper and guardian run right now, and the recovery-shape test that must come from them.

#include "app/hardware/HardwareHelperManager.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using TransportError = HardwareHelperTransportError;

// An absent session counts as not collecting, so callers need no separate null test.
bool isCollecting(const std::optional<HardwareQualificationSession>& session) {
    return session && session->status == HardwareQualificationSessionStatus::collecting;
}

}  // namespace

// Asks the helper for its health, then has it relay the guardian's, and calls done with either a
// snapshot of both or the error that stopped the chain. It writes no member state, so the
// qualification passes, the shape test and the restart campaign can call it repeatedly and compare
// the results themselves.
void HardwareHelperManager::captureServiceInstances(InstanceCapture done) {
    auto fail = [](const InstanceCapture& done, std::exception_ptr error) { done(std::move(error)); };
    transport_.send(HardwareHelperRequest::health, guarded([this, done, fail](HardwareHelperTransport::Result result) {
        if (auto* error = std::get_if<std::exception_ptr>(&result)) return fail(done, *error);
        const auto* health = std::get<HardwareHelperResponseEnvelope>(result).response.as<HardwareHelperResponse::Health>();
        // A helper of another build is refused before the guardian is asked, so a snapshot can
        // only describe a helper of this release.
        if (!health || health->build != PrivilegedServiceReleaseIdentity::helperBuild) {
            return fail(done, std::make_exception_ptr(TransportError(TransportError::Case::unexpectedResponse)));
        }
        // The helper reply is copied into the next callback, because the pointer into the first
        // result is no longer valid once this callback returns.
        transport_.send(HardwareHelperRequest::guardianHealth,
                        guarded([this, done, fail, helper = *health](HardwareHelperTransport::Result result) {
                            if (auto* error = std::get_if<std::exception_ptr>(&result)) return fail(done, *error);
                            const auto* relay = std::get<HardwareHelperResponseEnvelope>(result)
                                                    .response.as<HardwareHelperResponse::GuardianHealth>();
                            // The relay state must be verified and the health present before the
                            // build is read; the order of the tests protects the dereference.
                            if (!relay || relay->evidence.state != FanGuardianRelayState::verified ||
                                !relay->evidence.health ||
                                relay->evidence.health->build != PrivilegedServiceReleaseIdentity::guardianBuild) {
                                return fail(done, std::make_exception_ptr(
                                                      TransportError(TransportError::Case::guardianUnavailable)));
                            }
                            const auto& guardian = *relay->evidence.health;
                            // The time is taken when the guardian's reply arrives, so it marks the
                            // end of the capture. The restart campaign counts its deadline from
                            // this value.
                            done(HardwareServiceInstanceSnapshot{now(), helper.protocolVersion, helper.build,
                                                                 helper.instanceID, guardian.protocolVersion,
                                                                 guardian.build, guardian.instanceID});
                        }));
    }));
}

// A handshake carrying the nil instance id counts as missing. Otherwise two unidentified services
// would compare as the same instance in later checks.
bool HardwareHelperManager::hasVerifiedServiceHandshakes() const {
    const auto& helper = lastHandshake_.value();
    const auto guardian = guardianHandshake();
    const auto& nil = HardwareServiceInstanceIdentity::nilInstanceID();
    return helper && helper->instanceID != nil && guardian && guardian->instanceID != nil;
}

// The test needs a healthy, admitted suite and must not overlap other work on the services: a
// probe, a sensor sample, a collecting session or a test already under way.
// runGuardianRecoveryShapeTest repeats this check itself, so a stale button press does nothing.
bool HardwareHelperManager::canRunGuardianRecoveryShapeTest() const {
    return state_.value().is<HardwareHelperLifecycleState::Healthy>() && secureSuiteReadOnlyAdmitted_.value() &&
           hasVerifiedServiceHandshakes() && !isBusy_.value() && !isProbing_.value() &&
           !isCollecting(qualificationSession_.value()) && !isSamplingSensors_.value() &&
           !guardianRecoveryShapeTestState_.value().is<GuardianRecoveryShapeTestState::Testing>();
}

// Captures the service instances, requests the shape evidence, then captures them again. Matching
// ids on both sides show that neither service was replaced while the evidence was made. If a step
// fails or a comparison does not hold, the state becomes unavailable.
void HardwareHelperManager::runGuardianRecoveryShapeTest() {
    if (!canRunGuardianRecoveryShapeTest()) return;
    // Set before the first request goes out, since canRunGuardianRecoveryShapeTest reads this
    // state to refuse a second run.
    guardianRecoveryShapeTestState_ = GuardianRecoveryShapeTestState::testing();
    auto unavailable = [this] { guardianRecoveryShapeTestState_ = GuardianRecoveryShapeTestState::unavailable(); };
    using Capture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

    captureServiceInstances([this, unavailable](Capture first) {
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&first);
        if (!before) return unavailable();
        transport_.send(HardwareHelperRequest::guardianRecoveryShape, guarded([this, unavailable, before = *before](
                                                                                  HardwareHelperTransport::Result result) {
            const auto* envelope = std::get_if<HardwareHelperResponseEnvelope>(&result);
            // A transport error leaves the envelope null and a reply of another kind leaves the
            // relay null, so both end in the same test below.
            const auto* relay = envelope ? envelope->response.as<HardwareHelperResponse::GuardianRecoveryShape>() : nullptr;
            if (!relay || relay->evidence.state != FanGuardianRecoveryShapeRelayState::verified ||
                !relay->evidence.evidence) {
                return unavailable();
            }
            // The second capture has to be sent after the evidence has arrived. Taken earlier, it
            // would say nothing about a service that restarted while answering.
            captureServiceInstances([this, unavailable, before, evidence = *relay->evidence.evidence](Capture second) {
                auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&second);
                if (!after) return unavailable();
                const auto& report = evidence.report;
                const auto model = environment_.systemString("hw.model");
                const auto build = environment_.systemString("kern.osversion");
                // Three things are tied together here: the two captures to each other, the
                // evidence to the captured guardian and helper builds, and the report to this
                // machine's model and OS build. For example, if the guardian has id A before and B
                // after, the result is refused even when the evidence names A. A model or build
                // that cannot be read also fails the test.
                const bool sound = before.helperInstanceID == after->helperInstanceID &&
                                   before.guardianInstanceID == after->guardianInstanceID &&
                                   evidence.guardianInstanceID == before.guardianInstanceID &&
                                   evidence.guardianBuild == before.guardianBuild &&
                                   report.helperBuild == before.helperBuild && model &&
                                   *model == report.modelIdentifier && build && *build == report.operatingSystemBuild;
                if (!sound) return unavailable();
                guardianRecoveryShapeTestState_ = GuardianRecoveryShapeTestState::verified(evidence);
            });
        }));
    });
}

}  // namespace zolvat
