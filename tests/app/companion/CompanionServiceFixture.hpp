/*
 * Drives the service through pairing and encrypted sessions without a socket or a real wait for
 * time-outs. The usual path is startListening, then pair, then openSession, then sendRequest and
 * receiveReply; each step needs the one before it, because connect uses the running listener's
 * handler and a session needs an enrolled phone. The helpers run the shared loop until it is idle
 * after they act, so a test can check the service's fields at once. Keychain work runs off that
 * loop and has to be waited for separately. Counters and switches in the fixture record and steer
 * what the service's handlers do.
 */
#pragma once

// A companion service on virtual time with a temporary keychain, a listener that the test feeds
// with in-memory connections, and a scripted phone on the other end of each connection.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "app/companion/CompanionService.hpp"
#include "companion/ZolvatCompanionCryptoError.hpp"
#include "companion/ZolvatCompanionSessionKey.hpp"
#include "platform/linux/TPMSecureEnclave.hpp"
#include "tests/companion/CompanionTestSession.hpp"
#include "tests/support/InMemoryNetworkConnection.hpp"
#include "tests/support/SoftwareTPM.hpp"
#include "tests/support/SwitchableKeychain.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat::testing {

// The key operations return empty bytes instead of throwing, so a refusal that a test sees comes
// from the service and not from an exception raised here.
class UnavailableSecureEnclave final : public platform::SecureEnclave {
public:
    bool isAvailable() const override { return false; }
    bool bindsNewKeysToThisMachine() const override { return false; }
    bool isBoundToThisMachine(const Bytes&) const override { return false; }
    Bytes makeSigningKey() const override { return {}; }
    Bytes makeKeyAgreementKey() const override { return {}; }
    Bytes signingPublicKey(const Bytes&) const override { return {}; }
    Bytes keyAgreementPublicKey(const Bytes&) const override { return {}; }
    Bytes sign(const Bytes&, const Bytes&) const override { return {}; }
    Bytes agree(const Bytes&, const Bytes&) const override { return {}; }
};

// Does nothing by itself: start and cancel just set flags, and the test calls the stored handlers
// to report a state or bring a connection. The handlers stay in place after cancel, so a copy can
// be called later to play a late report from a listener that was replaced.
class FakeListener final : public platform::NetworkListener {
public:
    NewConnectionHandler newConnection;
    StateHandler stateHandler;
    AdvertisementHandler advertisementHandler;
    bool started = false;
    bool cancelled = false;

    void setNewConnectionHandler(NewConnectionHandler handler) override { newConnection = std::move(handler); }
    void setStateUpdateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void setAdvertisementUpdateHandler(AdvertisementHandler handler) override {
        advertisementHandler = std::move(handler);
    }
    void start() override { started = true; }
    void cancel() override { cancelled = true; }
    std::optional<std::uint16_t> port() const override { return 4242; }
};

class FakeListenerFactory final : public platform::NetworkListenerFactory {
public:
    std::vector<platform::NetworkServiceAdvertisement> advertisements;
    // Borrowed, not owned: the service gets the listener, and this pointer is valid just as long
    // as the service keeps it. Read it while that listener runs, or after a new start has set it
    // again.
    FakeListener* last = nullptr;
    bool refuse = false;

    std::unique_ptr<platform::NetworkListener> makeTCPListener(const platform::NetworkServiceAdvertisement& advertisement) override {
        // Throws before the advertisement is recorded, so a refused attempt does not count in
        // advertisements and leaves last unchanged.
        if (refuse) throw std::system_error(EADDRINUSE, std::system_category(), "listener");
        advertisements.push_back(advertisement);
        auto listener = std::make_unique<FakeListener>();
        last = listener.get();
        return listener;
    }
};

// The companion's end of one connection.
struct TestPeer {
    MainLoop& loop;
    std::shared_ptr<InMemoryNetworkConnection> macEnd;
    std::shared_ptr<InMemoryNetworkConnection> phoneEnd;
    std::shared_ptr<ZolvatCompanionConnection> connection;

    void send(const ZolvatCompanionWireMessage& message) {
        // The ASSERT leaves just this callback, not send or the test; it marks the test as failed.
        // The loop is then run, so the service has handled the message before send returns.
        connection->send(message, [](std::exception_ptr error) { ASSERT_FALSE(error); });
        loop.runUntilIdle();
    }
    // The next message the Mac sent, or nullopt when none is there yet or the stream ended.
    std::optional<ZolvatCompanionWireMessage> receive() {
        // The callback may still be waiting when this method returns with nothing, so it shares
        // ownership of the slot; a reference to a local variable would dangle.
        auto received = std::make_shared<std::optional<ZolvatCompanionWireMessage>>();
        connection->receiveMessage([received](std::optional<ZolvatCompanionWireMessage> message, std::exception_ptr) {
            *received = std::move(message);
        });
        loop.runUntilIdle();
        return *received;
    }
    bool isClosedByMac() const { return macEnd->isCancelled(); }
};

// The Mac's keys: in software, or in a software TPM of the test's own when the run asks for them
// there (ZOLVAT_TEST_COMPANION_KEYS=tpm), so the same pairing and sessions run with keys of either.
class CompanionTestKeyStore {
public:
    CompanionTestKeyStore() {
        const char* keys = std::getenv("ZOLVAT_TEST_COMPANION_KEYS");
        // Anything but exactly "tpm", an unset variable included, means keys in software.
        if (keys == nullptr || std::string_view(keys) != "tpm") {
            enclave_ = std::make_unique<platform::SoftwareSecureEnclave>();
            return;
        }
        tpm_ = std::make_unique<SoftwareTPM>();
        // A run that asked for TPM keys fails here rather than falling back to software keys,
        // which would let it pass without having tested them.
        if (!tpm_->start()) throw std::runtime_error("the software TPM did not start");
        enclave_ = std::make_unique<platform::TPMSecureEnclave>(tpm_->tctiConfiguration());
    }
    const platform::SecureEnclave& enclave() const { return *enclave_; }

private:
    // Declared before enclave_ because members are destroyed in reverse order: the enclave must go
    // before the TPM it talks to.
    std::unique_ptr<SoftwareTPM> tpm_;
    std::unique_ptr<platform::SecureEnclave> enclave_;
};

class CompanionServiceFixture : public ::testing::Test {
protected:
    // The order of these members matters: the loop takes the clock, the keychain the folder, and
    // enclave refers into keyStore. The service comes after all that it is given, so it is
    // destroyed before them.
    ManualClock clock{Date::fromTimeIntervalSince1970(1'750'000'000.0)};
    MainLoop loop{clock};
    TemporaryDirectory folder;
    SwitchableKeychain keychain{folder / "Keychain"};
    CompanionTestKeyStore keyStore;
    const platform::SecureEnclave& enclave = keyStore.enclave();
    FakeListenerFactory listeners;
    // Read through a callback each time the service asks, so a test can change it between a stop
    // and the next start.
    std::optional<std::string> hostName = std::string("Studio Mac");
    CompanionTestDevice phone;
    std::unique_ptr<CompanionService> service;

    // What the controller's handlers saw and answer.
    int statusCalls = 0;
    int receiptsCalls = 0;
    std::vector<ZolvatCompanionMessage> handledRequests;
    bool requestHandlerAnswer = true;
    bool statusProviderFails = false;

    // A service whose read of the stored enrollment is done.
    std::unique_ptr<CompanionService> makeService(const platform::SecureEnclave* secureEnclave = nullptr) {
        auto made = makeServiceStillReading(secureEnclave);
        finishKeychainWork(*made);
        return made;
    }

    // A service whose read of the stored enrollment may still wait for the keychain.
    std::unique_ptr<CompanionService> makeServiceStillReading(const platform::SecureEnclave* secureEnclave = nullptr) {
        auto made = std::make_unique<CompanionService>(CompanionServiceEnvironment{
            loop, clock, keychain, secureEnclave ? *secureEnclave : enclave, listeners, [this] { return hostName; }});
        made->setHandlers(
            {[this] {
                 // Counted before the possible throw, so a failed call is counted too. The count
                 // is also put into the status, which makes successive statuses differ.
                 ++statusCalls;
                 if (statusProviderFails) throw std::runtime_error("status unavailable");
                 return ZolvatCompanionStatus::make(std::uint64_t(statusCalls), now(), std::nullopt, "balanced", false,
                                                    std::nullopt, 0);
             },
             [this] {
                 ++receiptsCalls;
                 return std::vector<ZolvatCompanionReceiptSummary>{};
             },
             [this](const ZolvatCompanionMessage& message) {
                 handledRequests.push_back(message);
                 return requestHandlerAnswer;
             }});
        return made;
    }

    void SetUp() override { service = makeService(); }

    // Milliseconds since 1970 on the virtual clock. Rounding matters because a product of doubles
    // can land just below a whole millisecond, and cutting it would lose one.
    std::int64_t now() const { return std::llround(clock.now().timeIntervalSince1970() * 1000.0); }

    // Waits for the keychain work under way (a start, a pairing's save, an unpair), done off the
    // main loop.
    void finishKeychainWork(CompanionService& working) {
        // The loop is run on each check because the keychain's result is handled there; waiting
        // without running it would never see the work end.
        ASSERT_TRUE(waitUntil([&] {
            loop.runUntilIdle();
            return !working.isWaitingForKeychain();
        }));
    }

    void startAndWait(CompanionService& started) {
        started.start();
        finishKeychainWork(started);
    }

    void unpairAndWait() {
        service->unpair();
        finishKeychainWork(*service);
    }

    void startListening() {
        startAndWait(*service);
        ASSERT_NE(listeners.last, nullptr);
        // The fake listener never reports a state of its own, so its readiness is announced here;
        // start alone leaves the service without that report.
        listeners.last->stateHandler({platform::NetworkListenerStateKind::ready, {}});
        loop.runUntilIdle();
    }

    // Needs a running listener, see startListening. The service has accepted or closed the
    // connection by the time this returns, so a caller can check isClosedByMac straight away.
    TestPeer connect() {
        auto [macEnd, phoneEnd] = InMemoryNetworkConnection::makePair();
        TestPeer peer{loop, macEnd, phoneEnd, ZolvatCompanionConnection::make(phoneEnd, loop)};
        peer.connection->start([](std::exception_ptr) {});
        listeners.last->newConnection(macEnd);
        loop.runUntilIdle();
        return peer;
    }

    ZolvatCompanionPairingOffer phoneOffer(ZolvatCompanionPlatform platform = ZolvatCompanionPlatform::iPhone) {
        return ZolvatCompanionPairingOffer::make(phone.id, "Pocket", platform, phone.signingPublicKey(),
                                                 phone.agreementPublicKey(), Bytes(32, 5));
    }

    struct ConfirmedByThePhone {
        TestPeer peer;
        ZolvatCompanionPairingOffer macOffer;  // as the phone received it
    };
    // Connects the phone, which offers, takes the Mac's offer and confirms; the Mac's approval is
    // still to come.
    ConfirmedByThePhone offerAndConfirm() {
        // Works while the service is listening and has no phone enrolled; otherwise the offer gets
        // no answer, and there is nothing to read below.
        auto peer = connect();
        auto offer = phoneOffer();
        peer.send({offer});
        auto macOffer = std::get<ZolvatCompanionPairingOffer>(peer.receive()->value);
        // Both sides sign a hash over the same two offers, the Mac's first. Swapping the arguments
        // would give another hash, and the confirmation would not match.
        Bytes transcript = ZolvatCompanionPairing::transcriptSHA256(macOffer, offer);
        peer.send({ZolvatCompanionPairingConfirmation::make(phone.id, transcript, now(), phone.signer())});
        return {std::move(peer), std::move(macOffer)};
    }

    // Pairs the phone: returns the Mac's offer as the phone received it.
    ZolvatCompanionPairingOffer pair() {
        auto [peer, macOffer] = offerAndConfirm();
        // The phone's confirmation is already waiting, so approval carries the pairing through to
        // saving the enrollment. That save runs off the main loop and is waited for before the
        // enrollment is checked.
        service->approvePairing();
        loop.runUntilIdle();
        finishKeychainWork(*service);
        EXPECT_TRUE(peer.receive().has_value());  // the Mac's confirmation
        EXPECT_TRUE(service->fields().enrollment.value().has_value());
        return macOffer;
    }

    // An open session seen from the phone.
    struct PhoneSession {
        TestPeer peer;
        UUID sessionID;
        SymmetricKey key;
        ZolvatCompanionCapabilityLease macGrant;  // what the phone may send
        // Covers what the Mac may send; receiveReply opens the Mac's packets against it.
        ZolvatCompanionCapabilityLease phoneGrant;
        std::uint64_t nextSequence = 1;
    };

    PhoneSession openSession(const UUID& macID,
                             std::set<ZolvatCompanionCapability> phoneGrants = {ZolvatCompanionCapability::statusReadSummary,
                                                                                ZolvatCompanionCapability::missionRequestNotify},
                             std::int64_t phoneGrantLifetimeMilliseconds = 600000) {
        // The phone must be paired first. Hello goes out, the Mac answers with its own hello and
        // then its lease, and the phone's lease completes the session; the two answers have to be
        // read in that order.
        auto peer = connect();
        // A new key pair for each session, so the session key derived below differs from one
        // session to the next.
        auto ephemeral = P256KeyAgreementPrivateKey::generate();
        auto hello = ZolvatCompanionSessionHello::make(UUID::random(), phone.id, macID,
                                                       ephemeral.publicKey().x963Representation(), now(), phone.signer());
        peer.send({hello});
        auto macHello = std::get<ZolvatCompanionSessionHello>(peer.receive()->value);
        auto macGrant = std::get<ZolvatCompanionCapabilityLease>(peer.receive()->value);
        auto phoneGrant =
            ZolvatCompanionCapabilityLease::issue(phone.id, macID, phoneGrants, now(),
                                                  now() + phoneGrantLifetimeMilliseconds, Bytes(32, 8), phone.signer());
        peer.send({phoneGrant});
        // Returns without checking that the Mac accepted the lease, so a test can pass wrong
        // grants or a short lifetime and then look at what the service did.
        return {peer, hello.sessionID, ZolvatCompanionSessionKey::derive(ephemeral, hello, macHello), macGrant, phoneGrant};
    }

    void sendRequest(PhoneSession& session, const ZolvatCompanionMessage& message, std::int64_t lifetime = 30000) {
        // Uses up one sequence number per packet, 1 for the first request and 2 for the next, and
        // names the Mac's grant as what allows it. The lifetime is in milliseconds, so the default
        // is 30 seconds.
        auto packet = ZolvatCompanionEncryptedPacket::seal(message, session.sessionID, phone.id, session.nextSequence++,
                                                           now(), now() + lifetime, session.macGrant.id, session.key);
        session.peer.send({packet});
    }

    ZolvatCompanionMessage receiveReply(PhoneSession& session, const UUID& macID) {
        // Takes one message per call: a status request is answered with a status and then
        // receipts, so it needs two calls.
        auto wire = session.peer.receive();
        EXPECT_TRUE(wire.has_value());
        auto packet = std::get<ZolvatCompanionEncryptedPacket>(wire->value);
        return packet.open(session.sessionID, session.phoneGrant, macID, phone.id, phone.signingPublicKey(), session.key,
                           now());
    }

    std::string lastError() const { return service->fields().lastError.value().value_or(""); }

    // The Mac ends the peer's connection for a time-out `seconds` from now, and not before.
    void expectTimedOutAfter(const TestPeer& peer, double seconds) {
        // Brackets the limit from both sides: for 15 seconds the connection must still be open at
        // 14.9 and closed at 15.1, counted from this call.
        loop.advance(seconds - 0.1);
        EXPECT_FALSE(peer.isClosedByMac());
        loop.advance(0.2);
        EXPECT_TRUE(peer.isClosedByMac());
        EXPECT_EQ(lastError(), "ZolvatCompanionConnectionError.timedOut");
    }
};

}  // namespace zolvat::testing
