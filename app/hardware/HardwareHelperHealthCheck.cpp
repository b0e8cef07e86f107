/*
 * Proves the secure channel with three requests in a row, where the handler of one reply sends the
 * next. The replies gather in a chain shared by the handlers, and the manager's fields take them
 * over once the last reply has passed, so a broken chain publishes no partial result. Success and
 * failure both end in finish, which either schedules another attempt or closes the check.
 * Privileged evidence is withdrawn before the first request goes out.
 */
#include "app/hardware/HardwareHelperHealthCheck.hpp"

#include <memory>

#include "app/hardware/HardwareHelperTransport.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/HardwareSensorCapabilityReducer.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using HealthCheckTransportError = HardwareHelperTransportError;

// What one link of the chain gives back: the reply envelope, already validated by the transport.
template <class Case>
const Case& expect(const HardwareHelperResponseEnvelope& envelope) {
    // A reply of another kind yields null and throws; step catches that, so it ends the chain like
    // a transport error.
    const Case* reply = envelope.response.as<Case>();
    if (!reply) throw HealthCheckTransportError(HealthCheckTransportError::Case::unexpectedResponse);
    return *reply;
}

}  // namespace

HardwareHelperHealthCheck::HardwareHelperHealthCheck(MainLoop& loop, const HardwareHelperTransport& transport,
                                                     Host& host, Channel channel)
    : loop_(loop), clock_(loop.clock()), transport_(transport), host_(host), channel_(channel) {}

void HardwareHelperHealthCheck::revokePrivilegedEvidence() {
    channel_.secureSuiteReadOnlyAdmitted = false;
    channel_.guardianRecoveryShapeTestState = GuardianRecoveryShapeTestState::notRun();
    host_.discardSensorEvidence();
}

void HardwareHelperHealthCheck::check(HealthCheckPatience patience) {
    // A check asked for while one runs is dropped, not queued, along with its patience.
    if (channel_.isProbing.value()) return;
    revokePrivilegedEvidence();
    channel_.isProbing = true;
    retryUntil_.reset();
    if (patience == HealthCheckPatience::whileTheDaemonsStart) retryUntil_ = clock_.now() + startWindowSeconds;
    attempt();
}

void HardwareHelperHealthCheck::attempt() {
    struct Chain {
        HardwareHelperResponse::Health health;
        HardwareHelperCapabilities matrix;
    };
    // The handlers run after attempt has returned, so they share ownership of the chain. A retry
    // makes a new one and keeps no reply of the failed attempt.
    auto chain = std::make_shared<Chain>();
    // Sends a transport error, or whatever the body throws, to finish, so a link that fails never
    // sends the next request.
    auto step = [this](auto&& body) {
        return lifetime_.guarded([this, body = std::move(body)](HardwareHelperTransport::Result result) mutable {
            if (auto* error = std::get_if<std::exception_ptr>(&result)) return finish(*error);
            try {
                body(std::get<HardwareHelperResponseEnvelope>(result));
            } catch (...) {
                finish(std::current_exception());
            }
        });
    };
    // The links are built last first, because each handler captures the one it will pass to the
    // transport.
    auto onGuardian = step([this, chain](const HardwareHelperResponseEnvelope& envelope) {
        const auto& evidence = expect<HardwareHelperResponse::GuardianHealth>(envelope).evidence;
        if (evidence.state != FanGuardianRelayState::verified || !evidence.health) {
            throw HealthCheckTransportError(HealthCheckTransportError::Case::guardianUnavailable);
        }
        if (evidence.health->build != PrivilegedServiceReleaseIdentity::guardianBuild) {
            throw HealthCheckTransportError(HealthCheckTransportError::Case::unexpectedServiceBuild);
        }
        const Date at = clock_.now();
        // The present brightness assessment is handed over with the helper's matrix, since the app
        // records it itself in updateDisplayCapability.
        channel_.capabilities = HardwareSensorCapabilityReducer::preservingPublicBrightness(
            HardwareSensorCapabilityReducer::publicBrightness(channel_.capabilities.value()), chain->matrix);
        channel_.fanGuardianEvidence = evidence;
        channel_.lastHealthAt = at;
        channel_.lastHandshake = HardwareHelperHandshakeEvidence{chain->health.protocolVersion, chain->health.build,
                                                                 chain->health.instanceID, at};
        channel_.secureChannelErrorPresent = false;
        channel_.state = HardwareHelperLifecycleState::healthy(chain->health.build);
        finish(std::nullopt);
    });
    auto onCapabilities = step([this, chain, onGuardian](const HardwareHelperResponseEnvelope& envelope) {
        chain->matrix = expect<HardwareHelperResponse::Capabilities>(envelope).capabilities;
        transport_.send(HardwareHelperRequest::guardianHealth, onGuardian);
    });
    auto onHealth = step([this, chain, onCapabilities](const HardwareHelperResponseEnvelope& envelope) {
        chain->health = expect<HardwareHelperResponse::Health>(envelope);
        if (chain->health.build != PrivilegedServiceReleaseIdentity::helperBuild) {
            throw HealthCheckTransportError(HealthCheckTransportError::Case::unexpectedServiceBuild);
        }
        transport_.send(HardwareHelperRequest::capabilities, onCapabilities);
    });
    transport_.send(HardwareHelperRequest::health, onHealth);
}

void HardwareHelperHealthCheck::finish(std::optional<std::exception_ptr> failure) {
    // Retries only if the next attempt would still start inside the window: a failure 9.4 seconds
    // in is retried at 9.9, one at 9.6 would start at 10.1 and is final. isProbing stays true
    // through the pause.
    if (failure && retryUntil_ && clock_.now() + retryPauseSeconds <= *retryUntil_) {
        retryPause_ = loop_.scheduleTimer(Seconds(retryPauseSeconds), TimerRepeat::once, lifetime_.guarded([this] { attempt(); }));
        return;
    }
    retryUntil_.reset();
    if (failure) {
        host_.interruptQualificationSession(HardwareQualificationSessionInterruption::serviceStopped);
        channel_.secureChannelErrorPresent = true;
        channel_.fanGuardianEvidence = FanGuardianRelayEvidence::unavailable(clock_.now());
        // Withdrawn a second time for whatever arrived after check first did so.
        revokePrivilegedEvidence();
        channel_.state = HardwareHelperLifecycleState::failed(
            localizedFormat("Secure helper health check failed: %@", {hardwareHelperErrorText(*failure)}));
    }
    channel_.isProbing = false;
    channel_.lastCheckedAt = clock_.now();
    host_.refreshDiagnostics();
}

}  // namespace zolvat
