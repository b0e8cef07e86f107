// The health check: the proof that the secure channel works before anything the helper reports
// is trusted, and the withdrawal of privileged evidence whenever that proof is missing.

#include "app/hardware/HardwareHelperManager.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using TransportError = HardwareHelperTransportError;

// Picks the brightness assessment out of the matrix so that it can be carried over when the other
// capabilities are revoked or replaced. No entry gives an empty result, not an error.
std::optional<HardwareCapabilityAssessment> displayAssessment(const HardwareHelperCapabilities& matrix) {
    auto found = matrix.assessments.find(HardwareCapability::displayBrightness);
    if (found == matrix.assessments.end()) return std::nullopt;
    return found->second;
}

// What one link of the chain gives back: the reply envelope, already validated by the transport.
template <class Case>
const Case& expect(const HardwareHelperResponseEnvelope& envelope) {
    // The reference returned points into the envelope, so a caller that needs the value after its
    // callback must copy it, as checkHealth does into its chain. The throw is meant to be caught
    // by the wrapper that step puts around each body.
    const Case* reply = envelope.response.as<Case>();
    if (!reply) throw TransportError(TransportError::Case::unexpectedResponse);
    return *reply;
}

}  // namespace

// Called at the start of a health check and again when one fails, so evidence from an earlier
// check is not shown as current while the channel is unproven. The brightness assessment is handed
// to the reducer because it does not depend on the helper.
void HardwareHelperManager::revokePrivilegedEvidence() {
    secureSuiteReadOnlyAdmitted_ = false;
    guardianRecoveryShapeTestState_ = GuardianRecoveryShapeTestState::notRun();
    fanHardware_ = std::nullopt;
    temperatureHardware_ = std::nullopt;
    temperatureAggregates_ = std::vector<TemperatureSensorAggregate>{};
    capabilities_ = HardwareSensorCapabilityReducer::revokingPrivilegedCapabilities(displayAssessment(capabilities_.value()));
}

void HardwareHelperManager::checkHealth() {
    // Only one check runs at a time. A call during a running check is dropped, and isProbing_
    // stays set until finishHealthCheck clears it.
    if (isProbing_.value()) return;
    revokePrivilegedEvidence();
    isProbing_ = true;

    // The three requests in turn; the first failure ends the chain and nothing of it is kept.
    struct Chain {
        HardwareHelperResponse::Health health;
        HardwareHelperCapabilities matrix;
    };
    // Shared ownership keeps the replies alive after checkHealth has returned, since the callbacks
    // run later and are copied into one another.
    auto chain = std::make_shared<Chain>();
    auto failed = [this](const HardwareHelperTransport::Result& result) -> bool {
        if (auto* error = std::get_if<std::exception_ptr>(&result)) {
            finishHealthCheck(*error);
            return true;
        }
        return false;
    };
    // Wraps the body of a link: a transport error ends the check before the body runs, and an
    // exception thrown by the body ends it the same way. A body can therefore report a wrong reply
    // simply by throwing.
    auto step = [this, failed](auto&& body) {
        return guarded([this, failed, body = std::move(body)](HardwareHelperTransport::Result result) mutable {
            if (failed(result)) return;
            try {
                body(std::get<HardwareHelperResponseEnvelope>(result));
            } catch (...) {
                finishHealthCheck(std::current_exception());
            }
        });
    };
    // The links are defined last to first, because each one captures the next by value. At run
    // time the order is health, capabilities, guardian health.
    auto onGuardian = step([this, chain](const HardwareHelperResponseEnvelope& envelope) {
        const auto& evidence = expect<HardwareHelperResponse::GuardianHealth>(envelope).evidence;
        if (evidence.state != FanGuardianRelayState::verified || !evidence.health) {
            throw TransportError(TransportError::Case::guardianUnavailable);
        }
        if (evidence.health->build != PrivilegedServiceReleaseIdentity::guardianBuild) {
            throw TransportError(TransportError::Case::unexpectedServiceBuild);
        }
        const Date at = now();
        // The matrix received in the second link is published here, after the guardian has passed
        // its tests. A failure at the guardian therefore leaves the capabilities in their revoked
        // form.
        capabilities_ = HardwareSensorCapabilityReducer::preservingPublicBrightness(displayAssessment(capabilities_.value()),
                                                                                   chain->matrix);
        fanGuardianEvidence_ = evidence;
        lastHealthAt_ = at;
        // Uses the same time as lastHealthAt_, so the handshake and the health check it came from
        // do not differ in age.
        lastHandshake_ = HardwareHelperHandshakeEvidence{chain->health.protocolVersion, chain->health.build,
                                                         chain->health.instanceID, at};
        secureChannelErrorPresent_ = false;
        state_ = HardwareHelperLifecycleState::healthy(chain->health.build);
        finishHealthCheck(std::nullopt);
    });
    auto onCapabilities = step([this, chain, onGuardian](const HardwareHelperResponseEnvelope& envelope) {
        // Kept in the chain for now and not in capabilities_, since the guardian has not yet
        // answered.
        chain->matrix = expect<HardwareHelperResponse::Capabilities>(envelope).capabilities;
        transport_.send(HardwareHelperRequest::guardianHealth, onGuardian);
    });
    auto onHealth = step([this, chain, onCapabilities](const HardwareHelperResponseEnvelope& envelope) {
        chain->health = expect<HardwareHelperResponse::Health>(envelope);
        // The helper's build is compared before its capabilities are requested, so a matrix from
        // another build is not even asked for.
        if (chain->health.build != PrivilegedServiceReleaseIdentity::helperBuild) {
            throw TransportError(TransportError::Case::unexpectedServiceBuild);
        }
        transport_.send(HardwareHelperRequest::capabilities, onCapabilities);
    });
    transport_.send(HardwareHelperRequest::health, onHealth);
}

// The single end of a health check, with or without a failure. On failure it interrupts the
// qualification session, marks the guardian unavailable and revokes the evidence before it sets
// the failed state with the error text.
void HardwareHelperManager::finishHealthCheck(std::optional<std::exception_ptr> failure) {
    if (failure) {
        finishQualificationSession([](const HardwareQualificationSession& session, Date at) {
            return HardwareQualificationSessionPolicy::interrupt(session, HardwareQualificationSessionInterruption::serviceStopped,
                                                                 at);
        });
        secureChannelErrorPresent_ = true;
        fanGuardianEvidence_ = FanGuardianRelayEvidence::unavailable(now());
        revokePrivilegedEvidence();
        state_ = HardwareHelperLifecycleState::failed(
            localizedFormat("Secure helper health check failed: %@", {hardwareHelperErrorText(*failure)}));
    }
    // Cleared on both outcomes; if it stayed set, checkHealth would return at once from then on.
    // lastCheckedAt_ also moves on failure, whereas lastHealthAt_ moves only on success.
    // Diagnostics are refreshed last so that they see the final state.
    isProbing_ = false;
    lastCheckedAt_ = now();
    refreshDiagnostics();
}

}  // namespace zolvat
