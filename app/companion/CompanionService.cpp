/*
 * Runs the host's side of the companion link: it advertises a TCP service, pairs with one phone or
 * tablet, and then serves that device's encrypted requests. start() obtains the identity from the
 * keychain and listens; each accepted connection waits as a silent one until its first message
 * sends it to pairing or to a session handshake. Keychain jobs run through a worker and touch the
 * environment alone, while their callbacks update fields_, which holds the visible state. Steps
 * that wait for the network or a timer are wrapped by guarded(), so they do nothing once the
 * service is gone. Most connection errors end in failConnection(), which releases just the slots
 * that connection held.
 */
#include "app/companion/CompanionService.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "base/ASCII.hpp"
#include "base/Crypto.hpp"
#include "base/LocalizedStrings.hpp"
#include "base/P256.hpp"
#include "base/Unicode.hpp"
#include "companion/ZolvatCompanionCanonicalJSON.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionProtocol.hpp"
#include "companion/ZolvatCompanionSessionKey.hpp"

namespace zolvat {

namespace {

using CryptoCase = ZolvatCompanionCryptoError::Case;
using Capability = ZolvatCompanionCapability;
using Wire = ZolvatCompanionWireMessage;

// Being noreturn, it lets callers write a check such as "if (!lease) fail(...)" and dereference
// the pointer on the next line.
[[noreturn]] void fail(CryptoCase kind) { throw ZolvatCompanionCryptoError(kind); }

// Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be null,
// so callbacks test their error before passing it on.
std::string describeCompanionError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

// The stored identity's keys are refused by the key store that made them: a TPM cleared or
// replaced since no longer holds what its blobs need.
class IdentityKeysLostError final : public CryptoError {
public:
    // A type of its own, so that start() can tell lost keys from other failures and set
    // identityKeysLost. It still derives from CryptoError, and its text carries the key store's
    // reason in brackets.
    explicit IdentityKeysLostError(const std::string& why)
        : CryptoError(localizedFormat("The companion's stored keys can no longer be used (%@): the TPM that kept them was "
                                      "cleared or replaced, or the keys were damaged. Make a new identity; the paired "
                                      "device then pairs again.",
                                      {why})) {}
};

// The stored key, refused as the key store refuses it, in words that say what happened.
template <class Check>
void checkStoredKey(Check check) {
    // Only a CryptoError is reworded as lost keys. Anything else, such as a keychain status error,
    // passes through unchanged and does not suggest making a new identity.
    try {
        check();
    } catch (const CryptoError& refused) {
        throw IdentityKeysLostError(refused.what());
    }
}

// Checked for the offer when pairing and again for the stored enrollment when a session opens.
bool isPhoneOrTablet(ZolvatCompanionPlatform platform) {
    return platform == ZolvatCompanionPlatform::iPhone || platform == ZolvatCompanionPlatform::iPad;
}

// Reads, adds, updates and removals all build their query here, so they agree on which item they
// mean. Changing a flag could leave items stored earlier out of reach.
platform::KeychainGenericPasswordQuery itemQuery(std::string service, std::string account) {
    return {.service = std::move(service),
            .account = std::move(account),
            .synchronizable = false,
            .useDataProtectionKeychain = true};
}

}  // namespace

// The worker is built from environment_ after the parameter has been moved into it, so
// environment_ must stay declared before keychainWork_ in the class.
CompanionService::CompanionService(CompanionServiceEnvironment environment)
    : environment_(std::move(environment)),
      keychainWork_(std::make_unique<platform::KeychainWorker>(environment_.mainLoop, environment_.keychain,
                                                              keychainTimeLimit)) {
    const platform::SecureEnclave& enclave = environment_.secureEnclave;
    fields_.keyStorage = environment_.keychain.storage();
    // Before an identity is loaded this can only describe keys that would be made now. listen()
    // replaces it with the answer for the keys in use.
    fields_.softwareKeyReason = enclave.bindsNewKeysToThisMachine()
                                    ? std::nullopt
                                    : std::optional<platform::SoftwareKeyReason>(enclave.whyNewKeysAreInSoftware());
    // Reading begins at construction, so an existing pairing can be shown without the service
    // being started.
    readEnrollment();
}

CompanionService::~CompanionService() {
    // The token goes first: a callback set off by the cancels below then finds it expired and does
    // not enter a half-destroyed service.
    alive_.reset();
    if (listener_) listener_->cancel();
    if (pendingConnection_) pendingConnection_->cancel();
    for (const auto& silent : silentConnections_) silent->cancel();
    if (openingConnection_) openingConnection_->cancel();
    if (sessionConnection_) sessionConnection_->cancel();
}

// Steps capture a plain this, and the weak token tells them whether it is still valid. Locking is
// a test and nothing more: it does not keep the service alive while the step runs.
CompanionService::Step CompanionService::guarded(Step step) {
    return [alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
        if (alive.lock()) step();
    };
}

// type_identity_t switches off deduction for the parameter. Callers name the argument types, as in
// guarded<std::exception_ptr>(...), and can then pass a lambda directly.
template <class... Args>
std::function<void(Args...)> CompanionService::guarded(std::type_identity_t<std::function<void(Args...)>> step) {
    return [alive = std::weak_ptr<int>(alive_), step = std::move(step)](Args... args) {
        if (alive.lock()) step(std::forward<Args>(args)...);
    };
}

// Rounded to the nearest millisecond: 12.3456 s becomes 12346. Hellos, leases, packets and
// confirmations are all checked against this wall clock, so setting the system time affects them.
std::int64_t CompanionService::nowMilliseconds() const {
    return std::llround(environment_.clock.now().timeIntervalSince1970() * 1000.0);
}

void CompanionService::setHandlers(CompanionHandlers handlers) { handlers_ = std::move(handlers); }

// A missing provider, no name and an empty name all lead to the fallback, so the pairing offer and
// the advertised service never carry an empty name from here.
std::string CompanionService::hostName() const {
    auto name = environment_.localizedHostName ? environment_.localizedHostName() : std::nullopt;
    return name && !name->empty() ? *name : std::string(fallbackHostName);
}

// Only the advertised name is shortened; the pairing offer carries the full host name. The limit
// counts characters, not bytes.
std::string CompanionService::advertisedServiceName() const {
    return Unicode::prefixCharacters(hostName(), maximumServiceNameCharacters);
}

// Each pairing offer and each lease takes a fresh nonce of 32 bytes.
Bytes CompanionService::randomNonce() { return Crypto::randomBytes(32); }

// ---- Lifecycle ----

template <class Result>
void CompanionService::runKeychainWork(std::function<Result()> job, std::function<void(Result)> succeeded,
                                       std::function<void(std::exception_ptr)> failed) {
    fields_.isWaitingForKeychain = true;
    keychainWork_->run<Result>(
        std::move(job),
        [this, succeeded = std::move(succeeded)](Result result) {
            // Asked of the worker rather than set to false, because another job may still be
            // queued. It is updated before the callback runs, since that callback may queue a job
            // of its own, as makeNewIdentity() does through start(), and its true must not be
            // overwritten.
            fields_.isWaitingForKeychain = keychainWork_->isWaiting();
            succeeded(std::move(result));
        },
        [this, failed = std::move(failed)](std::exception_ptr error) {
            fields_.isWaitingForKeychain = keychainWork_->isWaiting();
            failed(error);
        });
}

// Moves enrollmentRead from waiting to read or failed. "Read" without an enrollment means there is
// no usable one, whereas "failed" means the keychain could not answer.
void CompanionService::readEnrollment() {
    fields_.enrollmentRead = CompanionEnrollmentRead::waiting;
    fields_.enrollmentFailure = std::nullopt;
    // Looking the item up may make the keyring ask the person to unlock it.
    runKeychainWork<std::optional<ZolvatCompanionEnrollment>>(
        [this]() -> std::optional<ZolvatCompanionEnrollment> {
            try {
                // Keychain refusals arrive as system_error and must stay errors: taking a locked
                // keyring for "no enrollment" would let a new pairing replace one that still
                // exists.
                return loadEnrollment();
            } catch (const std::system_error&) {
                throw;
            } catch (...) {
                // A damaged item counts as no enrollment; it stays in place until a pairing replaces it.
                return std::nullopt;
            }
        },
        [this](std::optional<ZolvatCompanionEnrollment> stored) {
            fields_.enrollment = std::move(stored);
            // handlePairing() refuses offers until this says read, so no device can pair while it
            // is unknown whether one is enrolled already.
            fields_.enrollmentRead = CompanionEnrollmentRead::read;
        },
        [this](std::exception_ptr error) {
            fields_.enrollmentRead = CompanionEnrollmentRead::failed;
            fields_.enrollmentFailure = describeCompanionError(error);
        });
}

void CompanionService::start() {
    // A second call while starting or listening does nothing, so callers need not track the state.
    if (listener_ || isStarting_) return;
    isStarting_ = true;
    fields_.startFailure = std::nullopt;
    // A read that failed is tried again first (the worker runs its jobs in order).
    if (fields_.enrollmentRead.value() == CompanionEnrollmentRead::failed) readEnrollment();
    // Making the identity's items may make the keyring ask the person (to unlock it, or to make its
    // default collection) in a prompt that may never come: the main loop does not wait for it.
    runKeychainWork<MacCompanionIdentity>(
        [this] { return loadOrCreateIdentity(); },
        [this](MacCompanionIdentity identity) {
            // Cleared before listen(), which may fail and stop the service again; the next start()
            // must not be turned away by a stale flag.
            isStarting_ = false;
            listen(std::move(identity));
        },
        [this](std::exception_ptr error) {
            isStarting_ = false;
            // This rethrow only looks at the type. Other errors are swallowed here because the
            // line after it describes and reports them all.
            try {
                std::rethrow_exception(error);
            } catch (const IdentityKeysLostError&) {
                fields_.identityKeysLost = true;
            } catch (...) {
            }
            stopAfterFailure(describeStartFailure(error));
        });
}

void CompanionService::makeNewIdentity() {
    // Comes before the new job is queued, because stop() cancels the worker's jobs and would take
    // this one with them.
    stop();
    runKeychainWork<bool>(
        [this] {
            // The paired device trusted the lost keys: it pairs again with the new ones.
            deleteEnrollment();
            // These names must match the accounts used by loadOrCreateIdentity(); one left behind
            // would be loaded again as part of the new identity. An item that is not found counts
            // as removed, so the call can be repeated after a removal that failed halfway.
            for (const char* account : {"signing", "agreement", "device-id"}) {
                const auto status = environment_.keychain.remove(itemQuery(identityService, account));
                if (status != platform::KeychainStatusCode::success && status != platform::KeychainStatusCode::itemNotFound) {
                    throw platform::keychainStatusError(status);
                }
            }
            return true;
        },
        [this](bool) {
            // Reached only once all items are gone. start() then finds nothing stored and makes a
            // new device ID and new keys.
            fields_.identityKeysLost = false;
            fields_.enrollment = std::nullopt;
            fields_.enrollmentRead = CompanionEnrollmentRead::read;
            start();
        },
        [this](std::exception_ptr error) { stopAfterFailure(describeStartFailure(error)); });
}

void CompanionService::listen(MacCompanionIdentity identity) {
    std::unique_ptr<platform::NetworkListener> listener;
    try {
        // Set before the listener exists, since handleIncomingConnection() turns connections away
        // while there is no identity.
        identity_ = std::move(identity);
        fields_.softwareKeyReason = identity_->whyKeysAreInSoftware();
        listener = environment_.listeners.makeTCPListener({advertisedServiceName(), serviceType});
    } catch (...) {
        stopAfterFailure(describeStartFailure(std::current_exception()));
        return;
    }
    // The listener's handlers do nothing but post to the main loop, and the service is not touched
    // until the posted step has checked the token. They capture the loop itself, so posting does
    // not need to go through this.
    MainLoop& loop = environment_.mainLoop;
    std::weak_ptr<int> alive = alive_;
    listener->setNewConnectionHandler([&loop, alive, this](std::shared_ptr<platform::NetworkConnection> accepted) {
        loop.post([alive, this, accepted] {
            if (alive.lock()) {
                handleIncomingConnection(accepted);
            } else {
                // With the service gone nobody else would close this connection, so the step does
                // it.
                accepted->cancel();
            }
        });
    });
    listener->setStateUpdateHandler([&loop, alive, this](const platform::NetworkListenerState& state) {
        loop.post([alive, this, state] {
            if (alive.lock()) handleListenerState(state);
        });
    });
    // A notice from a listener that has been replaced since is not this one's.
    listener->setAdvertisementUpdateHandler(
        [&loop, alive, this, told = listener.get()](const platform::NetworkAdvertisementState& state) {
            loop.post([alive, this, told, state] {
                if (alive.lock() && listener_.get() == told) fields_.advertisement = state;
            });
        });
    // All three handlers are in place before this, so no early connection or state change is
    // missed.
    listener->start();
    listener_ = std::move(listener);
}

// Builds up to three forms of the message: the plain description, the description with the
// keyring's detail, and the same with advice to unlock the keyring. The detail belongs to the
// keychain's latest failure, so this should be called before further keychain work.
std::string CompanionService::describeStartFailure(std::exception_ptr error) const {
    std::string description = describeCompanionError(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        // The keyring's own message says what went wrong (locked, no prompt to unlock it); the
        // status alone says only "input/output".
        const auto detail = environment_.keychain.lastFailureDetail();
        // A system_error from another source, such as the network, keeps its own text; the
        // keyring's detail would be about something else.
        if (failure.code().category() != platform::keychainStatusCategory() || !detail) return description;
        // A keyring that cannot be reached is not helped by unlocking: its words say what is.
        if (failure.code().value() == platform::KeychainStatusCode::notAvailable) {
            return localizedFormat("%@ (%@)", {description, *detail});
        }
        return localizedFormat("%@ (%@) Unlock the login keyring, or create one in a keyring application such as "
                               "Seahorse, then turn pairing on again.",
                               {description, *detail});
    } catch (...) {
        return description;
    }
}

// isListening becomes true here alone, so between start() and the ready notice the service is
// starting but not yet listening. Other kinds of state change nothing.
void CompanionService::handleListenerState(const platform::NetworkListenerState& state) {
    if (state.kind == platform::NetworkListenerStateKind::failed) {
        stopAfterFailure(state.errorDescription);
    } else if (state.kind == platform::NetworkListenerStateKind::ready) {
        fields_.isListening = true;
    }
}

void CompanionService::stopAfterFailure(const std::string& description) {
    fields_.lastError = description;
    // stop() clears startFailure, so that field can only be set afterwards. lastError survives
    // stop() and may be set before it.
    stop();
    fields_.startFailure = description;
}

void CompanionService::stop() {
    // A start still waiting for the keyring ends here, its prompt with it.
    keychainWork_->cancel();
    // Reset here because the cancelled job's callback is not counted on to do it. Left true, it
    // would make every later start() return at once.
    isStarting_ = false;
    fields_.isWaitingForKeychain = false;
    // The enrollment's read ended with it unanswered: the next start reads it again.
    if (fields_.enrollmentRead.value() == CompanionEnrollmentRead::waiting) {
        fields_.enrollmentRead = CompanionEnrollmentRead::failed;
    }
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
    fields_.isListening = false;
    fields_.startFailure = std::nullopt;
    fields_.advertisement = std::nullopt;
    resolvePairingDecision(false);  // the pairing flow refuses the companion on its next turn
    if (pendingConnection_) pendingConnection_->cancel();
    // The list is emptied before the cancels run. Should a cancel lead back into resetSession(),
    // its erase then works on the empty member and not on the list being walked.
    for (const auto& silent : std::exchange(silentConnections_, {})) silent->cancel();
    if (openingConnection_) std::exchange(openingConnection_, nullptr)->cancel();
    endSession();
    fields_.displayWakeFailure = std::nullopt;
    clearPendingPairing();
}

// Closes the connection as well as the session's state. forgetSession() does the second part
// alone, for a connection that is already cancelled.
void CompanionService::endSession() {
    if (sessionConnection_) sessionConnection_->cancel();
    sessionConnection_.reset();
    forgetSession();
}

void CompanionService::forgetSession() {
    // The ID stays in verifiedHellos_ for its time there, so a copy of the ended session's hello
    // does not open it again.
    openSessionID_.reset();
    // Its line goes with the session it was about.
    fields_.displayWakeFailure = std::nullopt;
    sessionEndTask_.reset();
    sessionInbound_.reset();
    sessionWriter_.reset();
    fields_.isConnected = false;
    clearPendingRequest();
}

void CompanionService::handleIncomingConnection(std::shared_ptr<platform::NetworkConnection> accepted) {
    // A connection holds nothing until it speaks, and has little time to: a stranger's silence
    // never keeps the enrolled phone's hello out. A refused peer gets no message. An open session
    // does not hold a slot either: its phone, dropped without a word, comes back on a new
    // connection, and only its own completed handshake replaces the session.
    if (silentConnections_.size() >= maximumSilentConnections || !identity_) {
        // The connection has not been started or recorded at this point, so closing it is all the
        // clean-up there is.
        accepted->cancel();
        return;
    }
    auto connection = ZolvatCompanionConnection::make(std::move(accepted), environment_.mainLoop);
    // Set before start(), so the limit covers setting up the connection as well as the wait for
    // the first message.
    connection->setDeadline(firstMessageTimeoutSeconds);
    silentConnections_.push_back(connection);
    connection->start(guarded<std::exception_ptr>([this, connection](std::exception_ptr error) {
        if (error) return failConnection(connection, error);
        connection->receiveMessage(guarded<std::optional<Wire>, std::exception_ptr>(
            [this, connection](std::optional<Wire> message, std::exception_ptr error) {
                // The receive callback gives either an error or a message. Once the error is ruled
                // out, the optional is dereferenced without a further test, here and in the other
                // handlers.
                if (error) return failConnection(connection, error);
                dispatchFirstMessage(connection, std::move(*message));
            }));
    }));
}

void CompanionService::dispatchFirstMessage(const Connection& connection, ZolvatCompanionWireMessage message) {
    // Leaves the silent list whatever the message turns out to be, which frees the slot for
    // another connection at once.
    std::erase(silentConnections_, connection);
    // It spoke: the handshake has its own, longer time.
    connection->setDeadline(handshakeTimeoutSeconds);
    if (auto* offer = std::get_if<ZolvatCompanionPairingOffer>(&message.value); offer && identity_) {
        // One pairing at a time.
        if (pendingConnection_) return connection->cancel();
        pendingConnection_ = connection;
        handlePairing(*offer, connection, *identity_);
    } else if (auto* hello = std::get_if<ZolvatCompanionSessionHello>(&message.value); hello && identity_) {
        handleSession(*hello, connection, *identity_);
    } else {
        failConnection(connection, std::make_exception_ptr(ZolvatCompanionCryptoError(CryptoCase::invalidHandshake)));
    }
}

// The common end for a broken connection: the reason is recorded, the peer is cut off, and
// resetSession() decides which state belonged to it.
void CompanionService::failConnection(const Connection& connection, std::exception_ptr error) {
    fields_.lastError = describeCompanionError(error);
    connection->cancel();
    resetSession(connection);
}

void CompanionService::resetSession(const Connection& connection) {
    // A connection that an earlier stop or unpair already let go must not tear down the one that
    // replaced it, nor a failed handshake the session that is open beside it.
    std::erase(silentConnections_, connection);
    if (openingConnection_ == connection) openingConnection_.reset();
    const bool wasSession = sessionConnection_ == connection;
    const bool wasPending = pendingConnection_ == connection;
    // Taken before sessionConnection_ is reset below, so it describes the state on entry. Example:
    // a silent connection fails while a session is open. It is neither session nor pending, and
    // something is open, so all three flags are false and the session stays as it is. With nothing
    // open, both clean-ups run and merely clear leftovers.
    const bool nothingOpen = !sessionConnection_ && !pendingConnection_;
    if (wasSession) sessionConnection_.reset();
    if (wasSession || nothingOpen) forgetSession();
    if (wasPending || nothingOpen) clearPendingPairing();
}

// Drops the pending connection without closing it, so a caller that still has it open must cancel
// it first. Both offers, the transcript, the waiting decision, any early message and the timer go
// together, so nothing of one pairing can leak into the next.
void CompanionService::clearPendingPairing() {
    fields_.pendingPairing = std::nullopt;
    pendingConnection_.reset();
    pendingRemoteOffer_.reset();
    pendingLocalOffer_.reset();
    pendingTranscript_.reset();
    decisionContinuation_ = nullptr;
    earlyPairingMessage_.reset();
    pairingReadFailure_ = nullptr;
    pairingMessageConsumer_ = nullptr;
    pairingConfirmationTimeout_.reset();
}

// Keeps one read outstanding while the code is on screen, which is how the phone's leaving is
// noticed before the user decides. Each message that arrives arms the next read.
void CompanionService::watchPendingPairing(const Connection& connection) {
    connection->receiveMessage(guarded<std::optional<Wire>, std::exception_ptr>(
        [this, connection](std::optional<Wire> message, std::exception_ptr error) {
            // A read that ends after its pairing was dropped or replaced must not feed the current
            // one.
            if (pendingConnection_ != connection) return;
            deliverPairingMessage(std::move(message), error);
            // Tested again because the delivery just made may have ended this pairing.
            if (!error && pendingConnection_ == connection) watchPendingPairing(connection);
        }));
}

void CompanionService::deliverPairingMessage(std::optional<Wire> message, std::exception_ptr error) {
    // Taken out before it is called, so it gets exactly one answer: the message, the read error or
    // the timeout, whichever comes first. Without a waiting consumer the outcome is kept for
    // receivePairingMessage().
    if (auto consumer = std::exchange(pairingMessageConsumer_, nullptr)) {
        pairingConfirmationTimeout_.reset();
        return consumer(std::move(message), error);
    }
    if (error) {
        // The phone left while its code was shown: the card goes, and so does the slot.
        if (decisionContinuation_) {
            fields_.lastError = localizedString(pairingAbandoned);
            pendingConnection_->cancel();
            clearPendingPairing();
            return;
        }
        // Reached when the user has decided but the posted continuation has not run yet. The error
        // is kept, and an approval then meets it in receivePairingMessage().
        pairingReadFailure_ = error;
        return;
    }
    // Anything more than its confirmation before the approval is not the pairing's.
    if (earlyPairingMessage_) {
        pairingReadFailure_ = std::make_exception_ptr(ZolvatCompanionCryptoError(CryptoCase::invalidHandshake));
        return;
    }
    earlyPairingMessage_ = std::move(message);
}

void CompanionService::receivePairingMessage(std::function<void(std::optional<Wire>, std::exception_ptr)> consumer) {
    // The failure is looked at before the early message. If two messages came before the approval,
    // the first is still stored, but the pairing has to fail.
    if (pairingReadFailure_) return consumer(std::nullopt, pairingReadFailure_);
    if (earlyPairingMessage_) return consumer(std::exchange(earlyPairingMessage_, std::nullopt), nullptr);
    pairingMessageConsumer_ = std::move(consumer);
    // The timeout enters through deliverPairingMessage() like a failed read, so the consumer needs
    // no separate path for it. A message that arrives in time resets the timer there.
    pairingConfirmationTimeout_ = environment_.mainLoop.scheduleTimer(
        Seconds(handshakeTimeoutSeconds), TimerRepeat::once, guarded([this] {
            deliverPairingMessage(std::nullopt, std::make_exception_ptr(ZolvatCompanionConnectionError(
                                                    ZolvatCompanionConnectionError::Case::timedOut)));
        }));
}

bool CompanionService::isReplayedHello(const UUID& sessionID, std::int64_t now) {
    // A hello is good for the clock skew either side of its time: kept for twice that, a copy of
    // it can never be taken for new.
    const std::int64_t kept = 2 * ZolvatCompanionSessionHello::maximumClockSkewMilliseconds;
    // Example with a skew limit of 1000 ms: a hello stamped 1000 ms ahead is accepted at time 0
    // and would still pass the time check at 2000. Its entry is therefore kept for 2000 ms.
    std::erase_if(verifiedHellos_, [&](const auto& seen) { return now - seen.second > kept || seen.second > now; });
    // A session can outlast its entry in the list, so the ID of the open one is compared
    // separately.
    if (openSessionID_ == sessionID) return true;
    return std::any_of(verifiedHellos_.begin(), verifiedHellos_.end(),
                       [&](const auto& seen) { return seen.first == sessionID; });
}

// Approval, rejection, expiry and the end of the session all finish here. The timer goes with the
// request, so it cannot fire for a later one.
void CompanionService::clearPendingRequest() {
    pendingRequestExpiryTask_.reset();
    fields_.pendingRequest = std::nullopt;
}

// ---- Pairing ----

void CompanionService::resolvePairingDecision(bool approved) {
    // Nothing to do when no decision is awaited, so a second press is harmless. The continuation
    // is removed before it is posted and runs on a later turn, after a caller such as stop() has
    // finished its own work.
    if (!decisionContinuation_) return;
    auto continuation = std::move(decisionContinuation_);
    decisionContinuation_ = nullptr;
    environment_.mainLoop.post([continuation = std::move(continuation), approved] { continuation(approved); });
}

void CompanionService::handlePairing(const ZolvatCompanionPairingOffer& companionOffer, const Connection& connection,
                                     const MacCompanionIdentity& identity) {
    try {
        // An offer is taken only when the keychain was read, no device is enrolled and no code is
        // on screen. A second device therefore needs unpair() first.
        if (fields_.enrollmentRead.value() != CompanionEnrollmentRead::read || fields_.enrollment.value() ||
            fields_.pendingPairing.value() || !isPhoneOrTablet(companionOffer.platform)) {
            fail(CryptoCase::invalidHandshake);
        }
        auto macOffer = ZolvatCompanionPairingOffer::make(identity.deviceID, hostName(), ZolvatCompanionPlatform::mac,
                                                          identity.signingPublicKey(), identity.agreementPublicKey(),
                                                          randomNonce());
        // The copying capture takes the identity and the phone's offer by value, although both are
        // references here. The later steps can then run after this call has returned and identity_
        // has been replaced.
        connection->send(Wire{macOffer}, guarded<std::exception_ptr>([=, this](std::exception_ptr error) {
            if (error) return failConnection(connection, error);
            try {
                // The transcript ties the pairing to both offers in full. The confirmations in
                // completePairing() are checked and signed over these same bytes, so both uses
                // must take the offers in the same order.
                Bytes transcript = ZolvatCompanionPairing::transcriptSHA256(macOffer, companionOffer);
                pendingRemoteOffer_ = companionOffer;
                pendingLocalOffer_ = macOffer;
                pendingTranscript_ = transcript;
                auto code = ZolvatCompanionPairing::shortAuthenticationString(macOffer, companionOffer);
                // Puts the code before the user. From here on the pairing advances through
                // resolvePairingDecision() or ends when the phone leaves.
                fields_.pendingPairing = PendingCompanionPairing{UUID::random(), companionOffer.deviceName,
                                                         companionOffer.platform, code};
                // No time limit: the pairing waits until the user decides, the service stops or
                // the phone leaves.
                connection->clearDeadline();
                watchPendingPairing(connection);
                decisionContinuation_ = guarded<bool>([=, this](bool approved) {
                    if (approved) {
                        // The wait for the user was unlimited, but the rest is between machines,
                        // so the handshake limit applies again.
                        connection->setDeadline(handshakeTimeoutSeconds);
                        completePairing(connection, identity, companionOffer, transcript);
                    } else {
                        refusePairing(connection);
                    }
                });
            } catch (...) {
                failConnection(connection, std::current_exception());
            }
        }));
    } catch (...) {
        failConnection(connection, std::current_exception());
    }
}

void CompanionService::completePairing(const Connection& connection, const MacCompanionIdentity& identity,
                                       const ZolvatCompanionPairingOffer& companionOffer, const Bytes& transcript) {
    // The phone's confirmation is verified first, then ours is sent, and only then is the
    // enrollment saved. The confirmation may have arrived before the approval, in which case this
    // callback runs immediately.
    receivePairingMessage(guarded<std::optional<Wire>, std::exception_ptr>([=, this](std::optional<Wire> message,
                                                                                    std::exception_ptr error) {
        if (error) return failConnection(connection, error);
        try {
            const auto* confirmation = std::get_if<ZolvatCompanionPairingConfirmation>(&message->value);
            if (!confirmation) fail(CryptoCase::invalidHandshake);
            // One time serves the check of the phone's confirmation, our own confirmation and the
            // enrollment record, so the three agree.
            std::int64_t now = nowMilliseconds();
            // The key comes from the offer whose code the user approved, so a confirmation signed
            // with another key or made over other offers does not pass.
            confirmation->verify(companionOffer.deviceID, transcript, companionOffer.signingPublicKey, now);
            auto macConfirmation = ZolvatCompanionPairingConfirmation::make(identity.deviceID, transcript, now, identity.signer());
            connection->send(Wire{macConfirmation}, guarded<std::exception_ptr>([=, this](std::exception_ptr error) {
                if (error) return failConnection(connection, error);
                auto paired = ZolvatCompanionEnrollment::make(companionOffer, now);
                // The keyring bounds its own wait; the handshake's deadline is not the keyring's.
                connection->clearDeadline();
                fields_.enrollmentFailure = std::nullopt;
                runKeychainWork<ZolvatCompanionEnrollment>(
                    [this, paired] {
                        saveEnrollment(paired);
                        return paired;
                    },
                    [this, connection](ZolvatCompanionEnrollment stored) {
                        // Published only after the keychain has the item, so a pairing shown as
                        // complete is also there after a restart.
                        fields_.enrollment = std::move(stored);
                        fields_.enrollmentRead = CompanionEnrollmentRead::read;
                        connection->cancel();
                        // Saving takes time, and another pairing may have taken the slot by now.
                        // Only this one, or an empty slot, is cleared.
                        if (!pendingConnection_ || pendingConnection_ == connection) clearPendingPairing();
                    },
                    [this, connection](std::exception_ptr error) {
                        fields_.enrollmentFailure = describeCompanionError(error);
                        failConnection(connection, error);
                    });
            }));
        } catch (...) {
            failConnection(connection, std::current_exception());
        }
    }));
}

void CompanionService::refusePairing(const Connection& connection) {
    // The connection is closed in the send callback and not right after the call, which gives the
    // refusal a chance to go out.
    connection->send(Wire{Wire::Refusal{localizedString(pairingRefusal)}}, guarded<std::exception_ptr>([this, connection](std::exception_ptr) {
        // A refusal that cannot be delivered changes nothing: the pairing is over either way.
        connection->cancel();
        if (!pendingConnection_ || pendingConnection_ == connection) clearPendingPairing();
    }));
}

void CompanionService::unpair() {
    // Ends the session before the keychain is asked, so the device loses its connection at once
    // even if the removal waits for a prompt or fails.
    endSession();
    fields_.enrollmentFailure = std::nullopt;
    runKeychainWork<bool>(
        [this] {
            deleteEnrollment();
            return true;
        },
        [this](bool) {
            // Forgotten only once the item is removed. If the removal fails, the enrollment stays
            // in force and visible, together with the error, and unpair() can be tried again.
            fields_.enrollment = std::nullopt;
            fields_.enrollmentRead = CompanionEnrollmentRead::read;
        },
        [this](std::exception_ptr error) {
            fields_.lastError = describeCompanionError(error);
            fields_.enrollmentFailure = describeCompanionError(error);
        });
}

// ---- Session opening ----

void CompanionService::handleSession(const ZolvatCompanionSessionHello& companionHello, const Connection& connection,
                                     const MacCompanionIdentity& identity) {
    try {
        if (!fields_.enrollment.value()) fail(CryptoCase::invalidHandshake);
        ZolvatCompanionEnrollment enrolled = *fields_.enrollment.value();
        // The sender's ID is compared with the enrolled one before any signature is checked, so
        // hellos from other devices end here.
        if (!isPhoneOrTablet(enrolled.platform) || companionHello.senderDeviceID != enrolled.deviceID) {
            fail(CryptoCase::invalidHandshake);
        }
        std::int64_t now = nowMilliseconds();
        companionHello.verify(enrolled.deviceID, identity.deviceID, enrolled.signingPublicKey, now);
        // A hello travels in clear: a copy of one already taken must not open, nor end, anything.
        if (isReplayedHello(companionHello.sessionID, now)) fail(CryptoCase::invalidHandshake);
        // Recorded only after verify(), so a hello that was not signed by the enrolled phone can
        // neither lengthen the list nor use up a session ID.
        verifiedHellos_.emplace_back(companionHello.sessionID, now);
        // The newest verified hello wins: a handshake still under way is dropped, while an open
        // session stays until this one completes.
        if (openingConnection_ && openingConnection_ != connection) std::exchange(openingConnection_, nullptr)->cancel();
        openingConnection_ = connection;
        // A fresh in-memory key for this session only.
        auto ephemeral = std::make_shared<P256KeyAgreementPrivateKey>(P256KeyAgreementPrivateKey::generate());
        // Our hello repeats the phone's session ID and carries the ephemeral public key, signed
        // with the identity's key, so the phone can tie that key to this host and this session.
        auto macHello = ZolvatCompanionSessionHello::make(companionHello.sessionID, identity.deviceID, enrolled.deviceID,
                                                          ephemeral->publicKey().x963Representation(), now,
                                                          identity.signer());
        connection->send(Wire{macHello}, guarded<std::exception_ptr>([=, this](std::exception_ptr error) {
            if (error) return failConnection(connection, error);
            try {
                // The key is derived from both hellos and the ephemeral private key, so it differs
                // from session to session even between the same two devices.
                auto key = ZolvatCompanionSessionKey::derive(*ephemeral, macHello, companionHello);
                // This lease lists what the phone may ask of the host. Its counterpart, received
                // below, lists what the host may send to the phone.
                auto macLease = ZolvatCompanionCapabilityLease::issue(
                    identity.deviceID, enrolled.deviceID,
                    {Capability::statusReadSummary, Capability::missionRequestDisplayWake,
                     Capability::missionRequestEmergencyStop},
                    now, now + macLeaseLifetimeMilliseconds, randomNonce(), identity.signer());
                connection->send(Wire{macLease}, guarded<std::exception_ptr>([=, this](std::exception_ptr error) {
                    if (error) return failConnection(connection, error);
                    connection->receiveMessage(guarded<std::optional<Wire>, std::exception_ptr>(
                        [=, this](std::optional<Wire> message, std::exception_ptr error) {
                            if (error) return failConnection(connection, error);
                            try {
                                const auto* lease = std::get_if<ZolvatCompanionCapabilityLease>(&message->value);
                                if (!lease) fail(CryptoCase::invalidLease);
                                std::set<Capability> granted(lease->capabilities.begin(), lease->capabilities.end());
                                // The grant must match exactly: one capability more or fewer is
                                // refused. Comparing sets makes the order and repeats in the
                                // received list irrelevant.
                                if (granted != std::set{Capability::statusReadSummary, Capability::missionRequestNotify}) {
                                    fail(CryptoCase::invalidLease);
                                }
                                // Takes the time anew, because the phone's answer may have come
                                // well after the hello was checked.
                                lease->verify(Capability::statusReadSummary, identity.deviceID, enrolled.deviceID,
                                              enrolled.signingPublicKey, nowMilliseconds());
                                // The enrolled phone is back with a completed handshake: whatever
                                // session it had is over, whether or not its old connection has
                                // noticed.
                                if (sessionConnection_ && sessionConnection_ != connection) endSession();
                                openingConnection_.reset();
                                // The new state goes in after endSession() has cleared the old
                                // one; the other way round, that call would wipe the session being
                                // opened.
                                sessionConnection_ = connection;
                                openSessionID_ = companionHello.sessionID;
                                // Incoming packets are held to the lease we issued, and the
                                // outgoing channel below to the one the phone issued. Swapping the
                                // two would apply the wrong permissions to each direction.
                                sessionInbound_.emplace(companionHello.sessionID, enrolled.deviceID, identity.deviceID,
                                                        macLease, identity.signingPublicKey(), key);
                                sessionWriter_ = std::make_shared<ZolvatCompanionEncryptedWriter>(
                                    connection, ZolvatCompanionOutboundChannel(companionHello.sessionID, identity.deviceID,
                                                                               enrolled.deviceID, *lease, key, 1));
                                fields_.isConnected = true;
                                connection->clearDeadline();  // a known companion may stay quiet
                                // The earlier expiry decides: if our lease runs until 10:00 and
                                // the phone's until 9:50, the session ends at 9:50.
                                scheduleSessionEnd(connection, std::min(macLease.expiresAtMilliseconds,
                                                                        lease->expiresAtMilliseconds));
                                receivePacket(connection);
                            } catch (...) {
                                failConnection(connection, std::current_exception());
                            }
                        }));
                }));
            } catch (...) {
                failConnection(connection, std::current_exception());
            }
        }));
    } catch (...) {
        failConnection(connection, std::current_exception());
    }
}

// ---- Requests ----

void CompanionService::receivePacket(const Connection& connection) {
    // Reads a single packet. The next read is armed when handleSessionMessage() has dealt with
    // this one, so requests are handled in order and one at a time.
    connection->receiveMessage(guarded<std::optional<Wire>, std::exception_ptr>(
        [this, connection](std::optional<Wire> message, std::exception_ptr error) {
            if (error) return failConnection(connection, error);
            try {
                const auto* packet = std::get_if<ZolvatCompanionEncryptedPacket>(&message->value);
                if (!packet) fail(CryptoCase::invalidPacket);
                // The session may have ended while this read was outstanding.
                if (!sessionInbound_) fail(CryptoCase::wrongSession);
                // Opened on a copy, so a refused packet leaves the stored channel as it was.
                ZolvatCompanionInboundChannel inbound = *sessionInbound_;
                auto opened = inbound.open(*packet, nowMilliseconds());
                sessionInbound_ = std::move(inbound);
                handleSessionMessage(connection, opened, packet->expiresAtMilliseconds);
            } catch (...) {
                failConnection(connection, std::current_exception());
            }
        }));
}

void CompanionService::handleSessionMessage(const Connection& connection, const ZolvatCompanionMessage& message,
                                            std::int64_t packetExpiresAtMilliseconds) {
    // Each path that handles a message must lead to this step, directly or after a reply is sent.
    // If one left it out, the connection would stay open but no further request would be read.
    Step next = [this, connection] { receivePacket(connection); };
    if (const auto* wake = std::get_if<ZolvatCompanionMessage::RequestDisplayWake>(&message.value)) {
        // One request is shown at a time. Another wake that arrives meanwhile is dropped without
        // an answer, and the first keeps its own expiry.
        if (!fields_.pendingRequest.value()) {
            std::string deviceName = fields_.enrollment.value() ? fields_.enrollment.value()->deviceName : std::string();
            fields_.displayWakeFailure = std::nullopt;
            // The idempotency key serves as the request's ID, which the expiry timer compares
            // later. The packet's expiry becomes the request's, so a late approval cannot revive
            // it.
            fields_.pendingRequest = PendingCompanionRequest{wake->idempotencyKey, wake->missionID, deviceName,
                                                     PendingCompanionRequest::Kind::displayWake,
                                                     packetExpiresAtMilliseconds, message};
            schedulePendingRequestExpiry(wake->idempotencyKey, packetExpiresAtMilliseconds);
        }
        next();
    } else if (std::holds_alternative<ZolvatCompanionMessage::RequestEmergencyStop>(message.value)) {
        // An emergency stop goes straight to the handler, without the approval a display wake
        // needs. If there is no handler or it declines, the phone gets no reply and reading goes
        // on.
        if (handlers_.requestHandler && handlers_.requestHandler(message)) {
            sendStatusAndReceipts(connection, next);
        } else {
            next();
        }
    } else if (std::holds_alternative<ZolvatCompanionMessage::RequestStatus>(message.value)) {
        sendStatusAndReceipts(connection, next);
    } else {
        // Status, receipts and notifications travel from the Mac only.
        fail(CryptoCase::capabilityDenied);
    }
}

void CompanionService::sendStatusAndReceipts(const Connection& connection, Step done) {
    // Throws when a provider or the writer is missing. The calls come from within
    // receivePacket()'s try block, so the outcome is a failed connection.
    if (!handlers_.statusProvider || !handlers_.receiptsProvider || !sessionWriter_) fail(CryptoCase::capabilityDenied);
    std::int64_t now = nowMilliseconds();
    auto status = handlers_.statusProvider();
    auto receipts = handlers_.receiptsProvider();
    // Status and receipts are handed over in one call with one time. The step passed as done runs
    // only after a successful send, so a phone that does not take its answer has no further
    // request read.
    sessionWriter_->send({ZolvatCompanionMessage{ZolvatCompanionMessage::Status{std::move(status)}},
                          ZolvatCompanionMessage{ZolvatCompanionMessage::Receipts{std::move(receipts)}}},
                         now, guarded<std::exception_ptr>([this, connection, done](std::exception_ptr error) {
                             if (error) return failConnection(connection, error);
                             done();
                         }));
}

void CompanionService::scheduleSessionEnd(const Connection& connection, std::int64_t atMilliseconds) {
    // A session lives as long as both its leases: past either, neither side may use it, however
    // quiet the peer has been. The phone opens a new one with a new hello.
    auto remaining = ZolvatCompanionProtocol::exactDifference(atMilliseconds, nowMilliseconds());
    // With 90500 ms left the delay is 90.5 s. A time already past, or a difference that cannot be
    // expressed, gives 0, so the session ends promptly instead of running without a limit.
    double delay = remaining ? std::max<double>(0.0, double(*remaining) / 1000.0) : 0.0;
    sessionEndTask_ = environment_.mainLoop.scheduleTimer(Seconds(delay), TimerRepeat::once, guarded([this, connection] {
        // Compared so that a timer set for one connection cannot end a session that has replaced
        // it.
        if (sessionConnection_ == connection) endSession();
    }));
}

void CompanionService::schedulePendingRequestExpiry(const UUID& requestID, std::int64_t expiresAtMilliseconds) {
    // The previous timer is dropped first, so at most one expiry is pending, the one for the
    // request on display.
    pendingRequestExpiryTask_.reset();
    auto remaining = ZolvatCompanionProtocol::exactDifference(expiresAtMilliseconds, nowMilliseconds());
    double delay = remaining ? std::max<double>(0.0, double(*remaining) / 1000.0) : 0.0;
    pendingRequestExpiryTask_ = environment_.mainLoop.scheduleTimer(Seconds(delay), TimerRepeat::once, guarded([this, requestID] {
        // The ID is compared because the request may have been answered and another one shown
        // since.
        if (fields_.pendingRequest.value() && fields_.pendingRequest.value()->id == requestID) clearPendingRequest();
    }));
}

void CompanionService::approvePendingRequest() {
    // The expiry is checked again and not left to the timer, which may run late. An expired
    // request is then simply cleared, with no failure line. The copy keeps the message valid
    // should the handler change the fields.
    if (auto request = fields_.pendingRequest.value(); request && nowMilliseconds() < request->expiresAtMilliseconds) {
        const bool woken = handlers_.requestHandler && handlers_.requestHandler(request->message);
        // Allowed and not carried out: the person is told, where the request would otherwise just
        // vanish.
        fields_.displayWakeFailure =
            woken ? std::nullopt
                  : std::optional<std::string>(localizedString(
                        "The display could not be woken: the desktop took no user activity (it needs a screen saver "
                        "service, org.freedesktop.ScreenSaver or GNOME's), or the mission is no longer the active one."));
    }
    clearPendingRequest();
}

// Nothing is sent to the phone: a rejected request just disappears from the host.
void CompanionService::rejectPendingRequest() { clearPendingRequest(); }

void CompanionService::notifyMissionChange(const UUID& missionID) {
    if (!sessionConnection_ || !sessionWriter_) return;
    // The connection and writer are copied now, so the posted step belongs to the session open at
    // the time of the call and not to one that opens in between. Without a session the change is
    // not queued for later.
    auto connection = sessionConnection_;
    auto writer = sessionWriter_;
    environment_.mainLoop.post(guarded([this, connection, writer, missionID] {
        ZolvatCompanionMessage notification{ZolvatCompanionMessage::RequestNotification{missionID, UUID::random()}};
        writer->send(notification, nowMilliseconds(),
                     guarded<std::exception_ptr>([this, connection](std::exception_ptr error) {
                         if (!error) return;
                         connection->cancel();
                         if (sessionConnection_ != connection) return;  // a newer session stays untouched
                         endSession();
                         fields_.lastError = describeCompanionError(error);
                     }));
    }));
}

// ---- Keychain items ----

std::optional<Bytes> CompanionService::readIdentityItem(const std::string& account) {
    std::optional<Bytes> data;
    auto status = environment_.keychain.copyData(itemQuery(identityService, account), data);
    // Only "not found" gives an empty result. Any other failure throws, because the caller makes a
    // new key when it sees none, and a locked keyring must not look like a missing key.
    if (status == platform::KeychainStatusCode::itemNotFound) return std::nullopt;
    if (status != platform::KeychainStatusCode::success) throw platform::keychainStatusError(status);
    if (!data) throw platform::keychainStatusError(platform::KeychainStatusCode::success);
    return data;
}

void CompanionService::storeIdentityItem(const Bytes& value, const std::string& account) {
    // Uses add and never update, so a key that is already stored cannot be overwritten. Finding
    // the same value under the account counts as success.
    auto status = environment_.keychain.add(itemQuery(identityService, account), value,
                                            platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (status == platform::KeychainStatusCode::duplicateItem) {
        // An identity item is never replaced: only the very same value counts as stored.
        if (readIdentityItem(account) == value) return;
        throw platform::keychainStatusError(status);
    }
    if (status != platform::KeychainStatusCode::success) throw platform::keychainStatusError(status);
}

MacCompanionIdentity CompanionService::loadOrCreateIdentity() {
    const auto& enclave = environment_.secureEnclave;
    if (!enclave.isAvailable()) fail(CryptoCase::invalidKey);
    MacCompanionIdentity identity;
    // The identity points at the environment's key store and does not own it, so it must not
    // outlive the service's environment.
    identity.enclave = &enclave;

    std::optional<UUID> deviceID;
    if (auto stored = readIdentityItem("device-id")) {
        deviceID = UUID::fromString(std::string(stored->begin(), stored->end()));
    }
    if (!deviceID) {
        // Also reached when a stored ID does not parse. The add below then meets the existing item
        // with a different value and throws, so a damaged ID fails the start and is not silently
        // replaced.
        deviceID = UUID::random();
        storeIdentityItem(bytesFromString(asciiLowercased(deviceID->uuidString())), "device-id");
    }
    identity.deviceID = *deviceID;

    if (auto stored = readIdentityItem("signing")) {
        // A representation the enclave refuses fails the load.
        checkStoredKey([&] { (void)enclave.signingPublicKey(*stored); });
        identity.signing = *stored;
    } else {
        // A new key is stored before the identity is returned, so a key that could not be saved is
        // never used. If a start fails between items, the next one loads those already stored and
        // makes only the missing ones.
        identity.signing = enclave.makeSigningKey();
        storeIdentityItem(identity.signing, "signing");
    }
    if (auto stored = readIdentityItem("agreement")) {
        checkStoredKey([&] { (void)enclave.keyAgreementPublicKey(*stored); });
        identity.agreement = *stored;
    } else {
        identity.agreement = enclave.makeKeyAgreementKey();
        storeIdentityItem(identity.agreement, "agreement");
    }
    return identity;
}

// The three outcomes stay distinct: no item gives an empty result, a keychain failure throws a
// status error, and damaged data throws from decoding. readEnrollment() treats the last as no
// enrollment and the second as a failed read.
std::optional<ZolvatCompanionEnrollment> CompanionService::loadEnrollment() {
    std::optional<Bytes> data;
    auto status = environment_.keychain.copyData(itemQuery(enrollmentService, enrollmentAccount), data);
    if (status == platform::KeychainStatusCode::itemNotFound) return std::nullopt;
    if (status != platform::KeychainStatusCode::success) throw platform::keychainStatusError(status);
    if (!data) throw platform::keychainStatusError(platform::KeychainStatusCode::success);
    return ZolvatCompanionProtocol::decode<ZolvatCompanionEnrollment>(*data);
}

void CompanionService::saveEnrollment(const ZolvatCompanionEnrollment& value) {
    Bytes data = ZolvatCompanionCanonicalJSON::encode(value);
    auto query = itemQuery(enrollmentService, enrollmentAccount);
    auto status =
        environment_.keychain.add(query, data, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    // An item can already exist even though no enrollment is shown, for example a damaged one that
    // was left in place. Unlike identity items, it is overwritten.
    if (status == platform::KeychainStatusCode::duplicateItem) status = environment_.keychain.updateData(query, data);
    if (status != platform::KeychainStatusCode::success) throw platform::keychainStatusError(status);
    // The item is read back and compared, so success means that the keychain returns this very
    // enrollment and not merely that the write was accepted.
    auto stored = loadEnrollment();
    if (!stored || *stored != value) fail(CryptoCase::invalidHandshake);
}

void CompanionService::deleteEnrollment() {
    auto status = environment_.keychain.remove(itemQuery(enrollmentService, enrollmentAccount));
    // An item that is already gone counts as deleted, so unpairing and making a new identity can
    // be repeated.
    if (status != platform::KeychainStatusCode::success && status != platform::KeychainStatusCode::itemNotFound) {
        throw platform::keychainStatusError(status);
    }
}

}  // namespace zolvat
