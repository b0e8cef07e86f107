/*
 * Sends one request to the helper over a session of its own and delivers one result, either a
 * validated reply or an exception, through the main loop. A request is wrapped in an envelope, the
 * peer is pinned, and the session is opened and given the encoded message. Reply, send error and
 * deadline then compete for a one-shot gate, whose winner is posted to the loop, where the session
 * is cancelled and the reply checked against its request. Failures before the gate exists are
 * posted to the loop as well.
 */
#include "app/hardware/HardwareHelperTransport.hpp"

#include <memory>
#include <mutex>

#include "core/helper/PrivilegedServiceSession.hpp"
#include "base/LocalizedStrings.hpp"
#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "core/helper/PrivilegedPeerRequirementFactory.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceReleaseIdentity.hpp"
#include "core/helper/PrivilegedSuiteInstallation.hpp"

namespace zolvat {

namespace {

using Case = HardwareHelperTransportError::Case;

constexpr std::string_view completionReason = "Zolvat request complete";

std::string description(Case kind, std::optional<HardwareHelperRejectionCode> code) {
    switch (kind) {
        case Case::protocolRejected:
            // A rejection built without a code reads as an invalid request.
            switch (code.value_or(HardwareHelperRejectionCode::invalidRequest)) {
                case HardwareHelperRejectionCode::invalidRequest:
                    return localizedString("The helper rejected an invalid request.");
                case HardwareHelperRejectionCode::incompatibleProtocolVersion:
                    return localizedString("The app and helper protocol versions are incompatible.");
                case HardwareHelperRejectionCode::requestFromFuture:
                case HardwareHelperRejectionCode::requestExpired:
                    return localizedString("The helper rejected a request outside its freshness window.");
                case HardwareHelperRejectionCode::replayedRequest:
                    return localizedString("The helper blocked a duplicated request.");
                case HardwareHelperRejectionCode::replayWindowSaturated:
                    return localizedString("The helper is temporarily busy protecting its replay window.");
            }
            break;
        case Case::timedOut: return localizedString("The helper did not respond in time.");
        case Case::unexpectedResponse: return localizedString("The helper returned an unexpected response type.");
        case Case::unexpectedServiceBuild:
            return localizedString("The running secure suite does not match this Zolvat release.");
        case Case::guardianUnavailable:
            return localizedString("The helper could not verify the independent recovery guardian.");
        case Case::peerPinUnavailable:
            return localizedString("Zolvat could not pin the helper to this signed app release.");
    }
    // A kind or code that no case above lists ends here with an empty text.
    return {};
}

// Hands the one reply over exactly once: to whichever of reply, send error and deadline comes
// first. Taking the completion happens under the lock, running it outside.
class HardwareHelperReplyGate {
public:
    using Result = HardwareHelperTransport::Result;

    explicit HardwareHelperReplyGate(std::function<void(Result)> continuation) : continuation_(std::move(continuation)) {}

    // The swap leaves the member empty, so a later caller takes an empty function and its result
    // is dropped. The mutex is not recursive: running the continuation under it would deadlock if
    // that led back to this gate.
    void complete(Result result) {
        std::function<void(Result)> taken;
        {
            std::lock_guard lock(lock_);
            taken.swap(continuation_);
        }
        if (taken) taken(std::move(result));
    }
    void expire() { complete(std::make_exception_ptr(HardwareHelperTransportError(Case::timedOut))); }

private:
    std::mutex lock_;
    std::function<void(Result)> continuation_;
};

}  // namespace

HardwareHelperTransportError::HardwareHelperTransportError(Case kind) : HardwareHelperTransportError(kind, std::nullopt) {}

// The text is chosen here, once, so what() keeps the wording of the moment the error was made.
HardwareHelperTransportError::HardwareHelperTransportError(Case kind, std::optional<HardwareHelperRejectionCode> code)
    : CaseError(kind, description(kind, code)), code_(code) {}

HardwareHelperTransportError HardwareHelperTransportError::protocolRejected(HardwareHelperRejectionCode code) {
    return HardwareHelperTransportError(Case::protocolRejected, code);
}

// Rethrowing is the way to look inside an exception_ptr. A null pointer, or a thrown object not
// derived from std::exception, gets the timeout text.
std::string hardwareHelperErrorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
    }
    return localizedString("The helper did not respond in time.");
}

// Joining onto the root makes a relative bundle path absolute, so the result does not depend on
// the working directory.
std::filesystem::path HardwareHelperTransport::systemInstalledHelperExecutable() {
    return std::filesystem::path("/") / PrivilegedSuiteInstallation::installedBundle /
           PrivilegedSuiteInstallation::helperProgram;
}

// In seconds, counted from after the message was handed to the session, because send arms the
// timer last. Opening the session is therefore not covered by it.
double HardwareHelperTransport::deadline(HardwareHelperRequest request) {
    switch (request) {
        case HardwareHelperRequest::health:
        case HardwareHelperRequest::guardianHealth: return 2;
        case HardwareHelperRequest::guardianRecoveryShape:
        case HardwareHelperRequest::capabilities:
        case HardwareHelperRequest::readSensors: return 4;
    }
    return 4;
}

void HardwareHelperTransport::send(HardwareHelperRequest request, Completion completion) const {
    MainLoop& loop = loop_;
    // Kept until the reply arrives, since validation compares the reply with this very envelope.
    const HardwareHelperRequestEnvelope envelope{UUID::random(), HardwareHelperProtocol::currentVersion,
                                                 loop.clock().now(), request};
    // Moves the caller's completion away, so it can be used once and send must return right after
    // it. Posting means the completion does not run inside the send call.
    auto fail = [&loop, &completion](std::exception_ptr error) {
        loop.post([completion = std::move(completion), error] { completion(error); });
    };

    XPCPeerRequirement requirement;
    try {
        requirement = PrivilegedPeerRequirementFactory::exactEmbeddedPeer(codeIdentity_, helperExecutable_,
                                                                         PrivilegedServiceSigningIdentity::helper);
        // The requirement is derived from one helper path, but the executable it names is then
        // replaced by the installed one, which is where the running helper is expected.
        requirement.executable = installedHelperExecutable_;
    } catch (const std::exception&) {
        return fail(std::make_exception_ptr(HardwareHelperTransportError(Case::peerPinUnavailable)));
    }

    std::shared_ptr<PrivilegedServiceSession> session;
    try {
        session = connector_.open(PrivilegedServiceIPCIdentity::helperMachService, requirement);
    } catch (...) {
        // Unlike a pinning failure, which is reported as one fixed case, an open error reaches the
        // caller unchanged.
        return fail(std::current_exception());
    }

    // Runs on the loop once the gate hands a result over; the session ends on every path.
    auto deadlineTimer = std::make_shared<Timer>();
    // Holding the session here keeps it alive while the request waits. Timer and session are ended
    // before the completion runs, so a completion that sends again starts with neither still
    // active.
    auto finish = [&loop, session, envelope, deadlineTimer, completion = std::move(completion)](Result result) mutable {
        deadlineTimer->invalidate();
        session->cancel(completionReason);
        if (auto* reply = std::get_if<HardwareHelperResponseEnvelope>(&result)) {
            try {
                // Validation comes before the look at the response type, so a rejection counts
                // only once its envelope has been accepted as the answer to this request. Results
                // that already are errors skip both.
                HardwareHelperProtocolValidator::validate(*reply, envelope, loop.clock().now());
                if (auto* rejected = reply->response.as<HardwareHelperResponse::Rejected>()) {
                    throw HardwareHelperTransportError::protocolRejected(rejected->reason);
                }
            } catch (...) {
                // This overwrites the envelope that reply points into, so reply must not be used
                // afterwards.
                result = std::current_exception();
            }
        }
        completion(std::move(result));
    };
    // The gate may be completed from whatever thread the session replies on; posting brings the
    // rest back to the loop.
    auto gate = std::make_shared<HardwareHelperReplyGate>([&loop, finish = std::move(finish)](Result result) mutable {
        loop.post([finish = std::move(finish), result = std::move(result)]() mutable { finish(std::move(result)); });
    });

    try {
        // The deadline keeps the gate alive; a reply that finds it gone has lost the race.
        std::weak_ptr<HardwareHelperReplyGate> weakGate = gate;
        // A strong pointer here would make the session own the gate that, through finish, owns the
        // session.
        session->send(encodeJSON(envelope), [weakGate](PrivilegedServiceReply reply) {
            auto gate = weakGate.lock();
            if (!gate) return;
            if (auto* error = std::get_if<std::exception_ptr>(&reply)) return gate->complete(*error);
            try {
                gate->complete(decodeJSON<HardwareHelperResponseEnvelope>(std::get<std::string>(reply)));
            } catch (...) {
                // A reply that cannot be decoded settles the request at once instead of leaving it
                // to the deadline.
                gate->complete(std::current_exception());
            }
        });
    } catch (...) {
        // The completion has already moved into finish, so a throwing send has to report through
        // the gate; fail would find it empty.
        gate->complete(std::current_exception());
    }
    // Armed on every path; once a reply has won, it finds nothing to complete.
    *deadlineTimer = loop.scheduleTimer(Seconds(deadline(request)), TimerRepeat::once, [gate] { gate->expire(); });
}

}  // namespace zolvat
