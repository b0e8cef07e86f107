/*
 * Sends the fan guardian one request per call and turns whatever happens into dated evidence. Both
 * public relays go through `exchange`, which opens a session, sends a coded envelope and waits on
 * a gate that the reply handler fills, then cancels the session. A reply counts only once it has
 * been decoded and validated against the envelope it answers. Every failure on the way leaves the
 * response empty, which the relays report as unavailable.
 */
#include "daemons/hardware-helper/FanGuardianRelay.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Coding.hpp"
#include "core/fan/FanGuardianProtocolValidator.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"

namespace zolvat {
namespace {

constexpr const char* kHelperExecutableName = "ZolvatHardwareHelper";
constexpr const char* kGuardianExecutableName = "ZolvatFanGuardian";

// Where the waiting relay and the reply handler meet. The handler holds its own reference, so a
// reply after the deadline lands here harmlessly; the first result wins.
class FanGuardianReplyGate {
public:
    // Any outcome counts as delivered, even one that carries no text. The waiter then wakes at
    // once with an empty result instead of sitting out the deadline.
    void deliver(PrivilegedServiceReply reply) {
        {
            std::lock_guard lock(lock_);
            if (delivered_) return;
            delivered_ = true;
            if (auto* text = std::get_if<std::string>(&reply)) result_ = std::move(*text);
        }
        // Notified after the lock is released, so the woken waiter does not immediately block on
        // it.
        signal_.notify_all();
    }

    // False when the deadline passed first; otherwise the delivered result, which may be none.
    bool wait(double seconds, std::optional<std::string>& result) {
        std::unique_lock lock(lock_);
        // The predicate covers a reply that arrived before the wait began as well as spurious
        // wake-ups. Without it an early notification would be lost and the full timeout spent.
        if (!signal_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return delivered_; })) return false;
        result = result_;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable signal_;
    bool delivered_ = false;
    std::optional<std::string> result_;
};

}  // namespace

// `at` is set on failure too, since unavailable evidence carries a date just as verified evidence
// does.
struct FanGuardianRelay::Reply {
    std::optional<FanGuardianResponse> response;  // only a validated one
    Date at;
};

FanGuardianRelay::Environment FanGuardianRelay::hostEnvironment(const platform::CodeIdentityService& codeIdentity,
                                                                std::filesystem::path socketFolder) {
    // Holds `codeIdentity` by reference, so that service must outlive the environment and the
    // relay built from it. A throw in here is caught in `exchange` and ends as unavailable
    // evidence.
    auto requirement = [&codeIdentity] {
        const auto guardian = PrivilegedExecutableLayout::sibling(
            kGuardianExecutableName, PrivilegedExecutableLayout::currentExecutableURL(), kHelperExecutableName);
        return PrivilegedPeerRequirementFactory::exactEmbeddedPeer(codeIdentity, guardian, guardianSigningIdentifier);
    };
    std::filesystem::path current;
    try {
        current = PrivilegedExecutableLayout::currentExecutableURL();
    } catch (const std::exception&) {
        // No peer can then be judged, and every relay is unavailable.
    }
    return Environment{requirement,
                       std::make_shared<UnixPrivilegedServiceConnector>(std::move(socketFolder), codeIdentity, current),
                       &SystemClock::shared()};
}

FanGuardianRelay::FanGuardianRelay(Environment environment) : environment_(std::move(environment)) {}

FanGuardianRelay::Reply FanGuardianRelay::exchange(const FanGuardianRequest& request, Date now, double wait,
                                                   const char* cancelReason) const {
    const Clock& clock = *environment_.clock;
    // `now` dates only the request. The reply is dated from the clock, because opening the session
    // and waiting take time. The envelope is kept for the whole exchange, as validation compares
    // the response with it.
    const FanGuardianRequestEnvelope envelope{UUID::random(), FanGuardianProtocol::version, now, request};

    std::shared_ptr<PrivilegedServiceSession> session;
    try {
        const auto requirement = environment_.guardianRequirement();
        if (environment_.connector) {
            session = environment_.connector->open(PrivilegedServiceIPCIdentity::guardianMachService, requirement);
        }
    } catch (const std::exception&) {
    }
    // Reached with no session when the requirement could not be built, there is no connector, or
    // opening threw or gave nothing. There is nothing to cancel yet.
    if (!session) return {std::nullopt, clock.now()};

    // Shared with the handler, which may run after this call has returned; a gate on the stack
    // would be gone by then.
    auto gate = std::make_shared<FanGuardianReplyGate>();
    try {
        session->send(encodeJSON(envelope), [gate](PrivilegedServiceReply reply) { gate->deliver(std::move(reply)); });
    } catch (const std::exception&) {
        // Encoding the envelope can fail here as well as sending it. The session is already open
        // in either case, so it is cancelled before leaving.
        session->cancel(cancelReason);
        return {std::nullopt, clock.now()};
    }

    Reply result{std::nullopt, clock.now()};
    std::optional<std::string> reply;
    // Both parts are needed: the wait may time out, or it may succeed with a delivery that held no
    // text.
    if (gate->wait(wait, reply) && reply) {
        try {
            const auto response = decodeJSON<FanGuardianResponseEnvelope>(*reply);
            // One instant serves both the validation and the evidence, so the date reported is
            // exactly the one the response was judged at.
            const Date validatedAt = clock.now();
            FanGuardianProtocolValidator::validateResponse(response, envelope, validatedAt);
            result = {response.response, validatedAt};
        } catch (const std::exception&) {
            result = {std::nullopt, clock.now()};
        }
    } else {
        result.at = clock.now();
    }
    session->cancel(cancelReason);
    return result;
}

FanGuardianRelayEvidence FanGuardianRelay::relayGuardianHealth(Date now) const {
    const auto reply = exchange(FanGuardianRequest::health(), now, healthReplyTimeout, healthCancelReason);
    if (reply.response) {
        // A valid response of another kind than the one asked for is not used; it falls through to
        // unavailable.
        if (const auto* health = std::get_if<FanGuardianResponse::Health>(&reply.response->value)) {
            return FanGuardianRelayEvidence::verified(health->health, reply.at);
        }
    }
    return FanGuardianRelayEvidence::unavailable(reply.at);
}

// Same path as the health relay, with its own longer limit: 2.0 seconds for the reply against
// 0.75.
FanGuardianRecoveryShapeRelayEvidence FanGuardianRelay::relayGuardianRecoveryShape(Date now) const {
    const auto reply =
        exchange(FanGuardianRequest::recoveryShape(), now, recoveryShapeReplyTimeout, recoveryShapeCancelReason);
    if (reply.response) {
        if (const auto* shape = std::get_if<FanGuardianResponse::RecoveryShape>(&reply.response->value)) {
            return FanGuardianRecoveryShapeRelayEvidence::verified(shape->evidence, reply.at);
        }
    }
    return FanGuardianRecoveryShapeRelayEvidence::unavailable(reply.at);
}

}  // namespace zolvat
