#pragma once

// The Mac side of the companion link. While the user's pairing switch is on it listens on TCP
// and serves one companion at a time: a connection either pairs a new iPhone or iPad after the
// user compares a six-digit code, or opens an encrypted session for the paired one, whose
// requests it answers and whose display-wake request waits for the user.
//
// Everything runs on the main loop; network waits complete there through callbacks. The service
// never throws to its callers: a failure ends the connection concerned and leaves its
// description in `lastError`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/companion/CompanionServing.hpp"
#include "app/companion/MacCompanionIdentity.hpp"
#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "base/Observable.hpp"
#include "companion/ZolvatCompanionEnrollment.hpp"
#include "companion/ZolvatCompanionInboundChannel.hpp"
#include "companion/ZolvatCompanionPairing.hpp"
#include "companion/transport/CompanionNWConnection.hpp"
#include "platform/Keychain.hpp"
#include "platform/KeychainWorker.hpp"
#include "platform/NetworkConnection.hpp"
#include "platform/SecureEnclave.hpp"

namespace zolvat {

struct CompanionServiceEnvironment {
    MainLoop& mainLoop;
    const Clock& clock;
    platform::Keychain& keychain;
    const platform::SecureEnclave& secureEnclave;
    platform::NetworkListenerFactory& listeners;
    // The computer's localized name, or nullopt when the system gives none.
    std::function<std::optional<std::string>()> localizedHostName;
};

class CompanionService final : public CompanionServing {
public:
    static constexpr const char* identityService = "com.mervadon.zolvat.companion-authority.identity.v1";
    static constexpr const char* enrollmentService = "com.mervadon.zolvat.companion-authority.enrollment.v1";
    static constexpr const char* enrollmentAccount = "companion";
    static constexpr const char* serviceType = "_zolvat._tcp";
    static constexpr const char* fallbackHostName = "Zolvat Mac";
    static constexpr const char* pairingRefusal = "Pairing rejected on the Mac.";
    static constexpr std::size_t maximumServiceNameCharacters = 80;
    static constexpr std::int64_t macLeaseLifetimeMilliseconds = 600000;
    // From acceptance to an open session (or to the pairing's wait for the user), and from the
    // user's approval to the companion's confirmation.
    static constexpr double handshakeTimeoutSeconds = 15;
    // A connection that has sent nothing yet: long enough for a phone's first message over a slow
    // network, short enough that a stranger's silence never keeps the enrolled phone out.
    static constexpr double firstMessageTimeoutSeconds = 3;
    static constexpr std::size_t maximumSilentConnections = 4;
    // A phone that leaves while its code is shown.
    static constexpr const char* pairingAbandoned = "The device left before the pairing was approved.";
    // How long a start, a pairing's save or an unpair waits for the keyring (which may be asking the person to unlock it) before
    // it gives up and says so.
    static constexpr Seconds keychainTimeLimit{90};

    // Reads the stored enrollment off the main loop (`enrollmentRead` tells when it is known).
    explicit CompanionService(CompanionServiceEnvironment environment);
    ~CompanionService() override;

    using Fields = CompanionServiceFields;
    Fields& fields() { return fields_; }
    const Fields& fields() const override { return fields_; }

    const std::optional<MacCompanionIdentity>& identity() const { return identity_; }
    bool hasListener() const { return listener_ != nullptr; }
    // The enrollment's read, a start (the listener follows its answer), a pairing's save or an
    // unpair waits for the keyring.
    bool isWaitingForKeychain() const { return keychainWork_->isWaiting(); }
    bool hasSessionWriter() const { return sessionWriter_ != nullptr; }

    void setHandlers(CompanionHandlers handlers) override;
    bool hasPendingRequest() const override { return fields_.pendingRequest.value().has_value(); }
    void start() override;
    void stop() override;
    void notifyMissionChange(const UUID& missionID) override;

    void approvePairing() override { resolvePairingDecision(true); }
    void rejectPairing() override { resolvePairingDecision(false); }
    void unpair() override;
    void makeNewIdentity() override;
    void approvePendingRequest() override;
    void rejectPendingRequest() override;

    // The keychain items. Keychain failures throw std::system_error in the keychain's status
    // domain.
    MacCompanionIdentity loadOrCreateIdentity();
    std::optional<Bytes> readIdentityItem(const std::string& account);
    void storeIdentityItem(const Bytes& value, const std::string& account);
    std::optional<ZolvatCompanionEnrollment> loadEnrollment();
    void saveEnrollment(const ZolvatCompanionEnrollment& enrollment);
    void deleteEnrollment();

    // 32 bytes from the secure random generator, for lease and pairing nonces.
    static Bytes randomNonce();
    // What the Mac's offers and its Bonjour service are called.
    std::string hostName() const;
    std::string advertisedServiceName() const;

private:
    Fields fields_;
    using Connection = std::shared_ptr<ZolvatCompanionConnection>;
    using Step = std::function<void()>;

    std::int64_t nowMilliseconds() const;
    // Runs keychain work off the main loop, the settings showing that it waits until its outcome.
    template <class Result>
    void runKeychainWork(std::function<Result()> job, std::function<void(Result)> succeeded,
                         std::function<void(std::exception_ptr)> failed);
    // Reads the stored enrollment through the keychain worker. A keyring that fails or does not
    // answer leaves it unknown, never taken for none: no pairing may replace what was not read.
    void readEnrollment();
    // The rest of a start once the keyring has given the identity.
    void listen(MacCompanionIdentity identity);
    void handleListenerState(const platform::NetworkListenerState& state);
    // Keeps the failure's description and stops: what a failed start and a failed listener do.
    void stopAfterFailure(const std::string& description);
    // What the person reads when the service cannot start: the failure, and for the keychain's
    // its own words and what to do.
    std::string describeStartFailure(std::exception_ptr error) const;
    void handleIncomingConnection(std::shared_ptr<platform::NetworkConnection> connection);
    void dispatchFirstMessage(const Connection& connection, ZolvatCompanionWireMessage message);
    void failConnection(const Connection& connection, std::exception_ptr error);
    void resetSession(const Connection& connection);
    // Cancels the session's connection and forgets the session and its pending request.
    void endSession();
    // Forgets the session's channels, its end and its pending request.
    void forgetSession();
    void clearPendingPairing();
    // While the code is shown the phone's connection is read, so that its leaving is noticed and a
    // confirmation it sends early is kept for the approval.
    void watchPendingPairing(const Connection& connection);
    void deliverPairingMessage(std::optional<ZolvatCompanionWireMessage> message, std::exception_ptr error);
    void receivePairingMessage(std::function<void(std::optional<ZolvatCompanionWireMessage>, std::exception_ptr)> consumer);
    // A hello seen before is a replay: the open session's, or one verified within the clock skew.
    bool isReplayedHello(const UUID& sessionID, std::int64_t nowMilliseconds);
    void clearPendingRequest();
    void resolvePairingDecision(bool approved);

    void handlePairing(const ZolvatCompanionPairingOffer& companionOffer, const Connection& connection,
                       const MacCompanionIdentity& identity);
    void completePairing(const Connection& connection, const MacCompanionIdentity& identity,
                         const ZolvatCompanionPairingOffer& companionOffer, const Bytes& transcript);
    void refusePairing(const Connection& connection);

    void handleSession(const ZolvatCompanionSessionHello& companionHello, const Connection& connection,
                       const MacCompanionIdentity& identity);
    void receivePacket(const Connection& connection);
    void handleSessionMessage(const Connection& connection, const ZolvatCompanionMessage& message,
                              std::int64_t packetExpiresAtMilliseconds);
    // Sends status and receipts as one batch; `done` runs after the send, failures end the session.
    void sendStatusAndReceipts(const Connection& connection, Step done);
    void schedulePendingRequestExpiry(const UUID& requestID, std::int64_t expiresAtMilliseconds);
    void scheduleSessionEnd(const Connection& connection, std::int64_t atMilliseconds);

    // Runs `step` only while the service exists; for callbacks that may outlive it.
    Step guarded(Step step);
    template <class... Args>
    std::function<void(Args...)> guarded(std::type_identity_t<std::function<void(Args...)>> step);

    CompanionServiceEnvironment environment_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<platform::NetworkListener> listener_;
    std::optional<MacCompanionIdentity> identity_;
    Connection pendingConnection_;
    // Connections that have sent nothing yet; none of them holds the pairing slot.
    std::vector<Connection> silentConnections_;
    // The session handshake under way; it replaces the open session only once it has completed.
    Connection openingConnection_;
    Connection sessionConnection_;
    std::optional<UUID> openSessionID_;
    std::vector<std::pair<UUID, std::int64_t>> verifiedHellos_;
    // What the phone sent while its code was shown, and who waits for it once approved.
    std::optional<ZolvatCompanionWireMessage> earlyPairingMessage_;
    std::exception_ptr pairingReadFailure_;
    std::function<void(std::optional<ZolvatCompanionWireMessage>, std::exception_ptr)> pairingMessageConsumer_;
    // The watching read began without a time limit: the approval's wait for the confirmation has one.
    std::optional<Timer> pairingConfirmationTimeout_;
    std::optional<ZolvatCompanionInboundChannel> sessionInbound_;
    std::shared_ptr<ZolvatCompanionEncryptedWriter> sessionWriter_;
    std::optional<ZolvatCompanionPairingOffer> pendingRemoteOffer_;
    std::optional<ZolvatCompanionPairingOffer> pendingLocalOffer_;
    std::optional<Bytes> pendingTranscript_;
    std::function<void(bool)> decisionContinuation_;
    CompanionHandlers handlers_;
    std::optional<Timer> pendingRequestExpiryTask_;
    std::optional<Timer> sessionEndTask_;
    // A start waits for the keyring to give the identity.
    bool isStarting_ = false;
    // Last, so that it is gone (its thread ended) before anything its jobs use.
    std::unique_ptr<platform::KeychainWorker> keychainWork_;
};

}  // namespace zolvat
