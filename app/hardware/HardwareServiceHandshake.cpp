/*
 * Identifies the running helper and guardian by asking each for its health, and uses that identity
 * to vouch for a recovery-shape reading. The guardian is reached through the helper's transport,
 * so the helper must answer correctly first. The shape test chains three asynchronous steps, a
 * capture, the reading and a second capture, each started from the reply to the one before. A
 * failure at any step ends the chain in the unavailable state.
 */
#include "app/hardware/HardwareServiceHandshake.hpp"

#include "app/hardware/HardwareHelperTransport.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"

namespace zolvat {

namespace {

using HandshakeTransportError = HardwareHelperTransportError;
using HandshakeCapture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

}  // namespace

HardwareServiceHandshake::HardwareServiceHandshake(const Clock& clock, const HardwareHelperTransport& transport,
                                                   SystemString systemString,
                                                   Observable<GuardianRecoveryShapeTestState>& recoveryShapeTestState)
    : clock_(clock),
      transport_(transport),
      systemString_(std::move(systemString)),
      recoveryShapeTestState_(recoveryShapeTestState) {}

// Both requests report through the same done, and each path out of the replies calls it once, with
// either a snapshot or an error.
void HardwareServiceHandshake::captureServiceInstances(InstanceCapture done) {
    auto fail = [](const InstanceCapture& done, std::exception_ptr error) { done(std::move(error)); };
    using Result = HardwareHelperTransport::Result;
    transport_.send(HardwareHelperRequest::health, lifetime_.guarded([this, done, fail](Result result) {
        if (auto* error = std::get_if<std::exception_ptr>(&result)) return fail(done, *error);
        const auto* health = std::get<HardwareHelperResponseEnvelope>(result).response.as<HardwareHelperResponse::Health>();
        // A reply of another kind and a helper of another build end alike, as an unexpected
        // response, and the guardian is then not asked.
        if (!health || health->build != PrivilegedServiceReleaseIdentity::helperBuild) {
            return fail(done, std::make_exception_ptr(HandshakeTransportError(HandshakeTransportError::Case::unexpectedResponse)));
        }
        transport_.send(HardwareHelperRequest::guardianHealth,
                        lifetime_.guarded([this, done, fail, helper = *health](HardwareHelperTransport::Result result) {
                            if (auto* error = std::get_if<std::exception_ptr>(&result)) return fail(done, *error);
                            const auto* relay = std::get<HardwareHelperResponseEnvelope>(result)
                                                    .response.as<HardwareHelperResponse::GuardianHealth>();
                            // The order matters: the relay pointer and the optional health are
                            // tested before the build is read through them.
                            if (!relay || relay->evidence.state != FanGuardianRelayState::verified ||
                                !relay->evidence.health ||
                                relay->evidence.health->build != PrivilegedServiceReleaseIdentity::guardianBuild) {
                                return fail(done, std::make_exception_ptr(
                                                      HandshakeTransportError(HandshakeTransportError::Case::guardianUnavailable)));
                            }
                            const auto& guardian = *relay->evidence.health;
                            // The time is taken when the guardian's reply is in, so it marks the
                            // end of the capture, not its start.
                            done(HardwareServiceInstanceSnapshot{clock_.now(), helper.protocolVersion, helper.build,
                                                                 helper.instanceID, guardian.protocolVersion,
                                                                 guardian.build, guardian.instanceID});
                        }));
    }));
}

// The state goes to testing at once and leaves it only for verified or unavailable; the reason for
// a failure is not kept.
void HardwareServiceHandshake::runRecoveryShapeTest() {
    recoveryShapeTestState_ = GuardianRecoveryShapeTestState::testing();
    auto unavailable = [this] { recoveryShapeTestState_ = GuardianRecoveryShapeTestState::unavailable(); };

    captureServiceInstances([this, unavailable](HandshakeCapture first) {
        auto* before = std::get_if<HardwareServiceInstanceSnapshot>(&first);
        if (!before) return unavailable();
        // The first snapshot is copied out of the variant, since it has to outlive this callback
        // and be compared after the second capture.
        auto onShape = [this, unavailable, before = *before](HardwareHelperTransport::Result result) {
            // A transport error holds no envelope, so it gives a null relay and fails the next
            // test like a wrong reply.
            const auto* envelope = std::get_if<HardwareHelperResponseEnvelope>(&result);
            const auto* relay = envelope ? envelope->response.as<HardwareHelperResponse::GuardianRecoveryShape>() : nullptr;
            if (!relay || relay->evidence.state != FanGuardianRecoveryShapeRelayState::verified ||
                !relay->evidence.evidence) {
                return unavailable();
            }
            captureServiceInstances([this, unavailable, before, evidence = *relay->evidence.evidence](HandshakeCapture second) {
                auto* after = std::get_if<HardwareServiceInstanceSnapshot>(&second);
                if (!after) return unavailable();
                const auto& report = evidence.report;
                const auto model = systemString_("hw.model");
                const auto build = systemString_("kern.osversion");
                // Equal instance IDs before and after show that neither service was replaced while
                // the shape was read. If the guardian was instance A before and B after, the
                // evidence is dropped even when its contents look right. The evidence must also
                // name that same guardian, the same helper build, and the model and system build
                // of this machine; a system value that cannot be read counts as a mismatch.
                const bool sound = before.helperInstanceID == after->helperInstanceID &&
                                   before.guardianInstanceID == after->guardianInstanceID &&
                                   evidence.guardianInstanceID == before.guardianInstanceID &&
                                   evidence.guardianBuild == before.guardianBuild &&
                                   report.helperBuild == before.helperBuild && model &&
                                   *model == report.modelIdentifier && build && *build == report.operatingSystemBuild;
                if (!sound) return unavailable();
                recoveryShapeTestState_ = GuardianRecoveryShapeTestState::verified(evidence);
            });
        };
        transport_.send(HardwareHelperRequest::guardianRecoveryShape, lifetime_.guarded(std::move(onShape)));
    });
}

}  // namespace zolvat
