// The companion service on its real TCP listener, with a phone built from the companion library's
// own connection over loopback: what a phone that drops without closing its socket meets.

#include <gtest/gtest.h>

#include "platform/linux/LinuxTCPNetwork.hpp"
#include "tests/app/companion/CompanionServiceFixture.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::waitUntil;
using Wire = ZolvatCompanionWireMessage;
using Capability = ZolvatCompanionCapability;

// The Linux listener factory, keeping the listener it made so the phone finds its port.
class LoopbackListeners final : public platform::NetworkListenerFactory {
public:
    std::unique_ptr<platform::NetworkListener> makeTCPListener(
        const platform::NetworkServiceAdvertisement& advertisement) override {
        auto listener = factory_.makeTCPListener(advertisement);
        // Borrowed: the service owns the listener, so the pointer is good while that service keeps
        // it.
        last = listener.get();
        return listener;
    }
    platform::NetworkListener* last = nullptr;

private:
    platform::LinuxTCPListenerFactory factory_{"127.0.0.1"};
};

// Mixes real sockets with the virtual clock. Traffic arrives in real time from network threads and
// has to be waited for with pump, while leases and time-outs move just when a test advances the
// loop. A step that ends a connection therefore takes both: advance the time, then pump until the
// phone sees the close.
class CompanionServiceOverTCPTests : public testing::CompanionServiceFixture {
protected:
    // The phone's end of one TCP connection, its messages gathered as they come.
    struct TCPPhone {
        std::shared_ptr<platform::NetworkConnection> socket;
        std::shared_ptr<ZolvatCompanionConnection> connection;
        std::vector<Wire> received;
        bool closed = false;
    };

    void SetUp() override {
        CompanionServiceFixture::SetUp();
        // Paired through the fixture's listener; the session runs over the real one.
        startListening();
        pair();
        service->stop();
        // The new service uses the same keychain, so it finds the identity and the enrollment that
        // the pairing stored, and the phone needs no second pairing over TCP.
        service = std::make_unique<CompanionService>(CompanionServiceEnvironment{
            loop, clock, keychain, enclave, tcpListeners, [] { return std::optional<std::string>("Studio Mac"); }});
        service->setHandlers({[this] {
                                  return ZolvatCompanionStatus::make(1, now(), std::nullopt, "balanced", false,
                                                                     std::nullopt, 0);
                              },
                              [] { return std::vector<ZolvatCompanionReceiptSummary>{}; },
                              [](const ZolvatCompanionMessage&) { return true; }});
        service->start();
        // Listening must be reported before a phone dials, since dial reads the port from the
        // listener.
        ASSERT_TRUE(pump([&] { return service->fields().isListening.value(); }));
        macID = service->identity()->deviceID;
    }
    void TearDown() override {
        for (auto& phone : phones) {
            // The handler is removed before the cancel, so the closing socket reports no further
            // state to a connection that is being taken down.
            phone->socket->setStateUpdateHandler(nullptr);
            phone->connection->cancel();
        }
        // The service lives in the base fixture but refers to tcpListeners in this class, which is
        // destroyed first. Ending the service here keeps it from outliving its listener factory.
        service.reset();
    }

    // Runs the loop's work as the network threads post it, until `condition` holds.
    bool pump(const std::function<bool()>& condition) {
        return waitUntil([&] {
            loop.runUntilIdle();
            return condition();
        });
    }

    TCPPhone& dial() {
        auto phone = std::make_unique<TCPPhone>();
        // The listener's port is looked up at each dial instead of being fixed in the test.
        phone->socket = platform::LinuxTCPConnection::connecting("127.0.0.1", *tcpListeners.last->port());
        phone->connection = ZolvatCompanionConnection::make(phone->socket, loop);
        bool ready = false;
        phone->connection->start([&ready](std::exception_ptr error) {
            EXPECT_FALSE(error);
            ready = true;
        });
        EXPECT_TRUE(pump([&] { return ready; }));
        phones.push_back(std::move(phone));
        return *phones.back();
    }
    // Keeps reading until the Mac closes the connection.
    void listen(TCPPhone& phone) {
        // Each received message asks for the next one, so call this once per phone. The end of the
        // stream or an error sets closed and stops the reading. The callback keeps a reference to
        // the phone, which must therefore stay where it is.
        phone.connection->receiveMessage([this, &phone](std::optional<Wire> message, std::exception_ptr error) {
            if (error || !message) {
                phone.closed = true;
                return;
            }
            phone.received.push_back(std::move(*message));
            listen(phone);
        });
    }
    void send(TCPPhone& phone, const Wire& message) {
        // Errors are ignored because the Mac may close at any moment; tests judge by received and
        // closed. Unlike the in-memory peer's send, this does not run the loop, so the caller has
        // to pump.
        phone.connection->send(message, [](std::exception_ptr) {});
    }

    struct Session {
        // Points into phones, so it stays valid until the fixture is destroyed.
        TCPPhone* phone;
        UUID sessionID;
        SymmetricKey key;
        ZolvatCompanionCapabilityLease phoneGrant;
    };
    // Hello and leases over the wire, as the phone's app exchanges them.
    Session openSession(std::int64_t phoneGrantMilliseconds = 600000) {
        TCPPhone& phone = dial();
        listen(phone);
        auto ephemeral = P256KeyAgreementPrivateKey::generate();
        // The local phone is the TCP connection and hides the fixture's member of the same name;
        // this->phone is the device with the id and signing keys.
        auto hello = ZolvatCompanionSessionHello::make(UUID::random(), this->phone.id, macID,
                                                       ephemeral.publicKey().x963Representation(), now(),
                                                       this->phone.signer());
        lastHello = hello;
        send(phone, {hello});
        // Two messages are due, the Mac's hello and its lease. A close ends the wait as well, so a
        // refusal shows at once instead of after the whole waiting time.
        EXPECT_TRUE(pump([&] { return phone.received.size() >= 2 || phone.closed; })) << "no answer to the hello";
        EXPECT_EQ(phone.received.size(), 2u) << "the Mac closed the connection without a word";
        // The checks above do not stop the method, so this return keeps it from reading answers
        // that never came.
        if (phone.received.size() < 2) return {&phone, hello.sessionID, SymmetricKey(Bytes(32, 0)), {}};
        auto macHello = std::get<ZolvatCompanionSessionHello>(phone.received[0].value);
        auto grant = ZolvatCompanionCapabilityLease::issue(
            this->phone.id, macID, {Capability::statusReadSummary, Capability::missionRequestNotify}, now(),
            now() + phoneGrantMilliseconds, Bytes(32, 8), this->phone.signer());
        send(phone, {grant});
        // Waits for the writer as well as the connected flag, so a test can announce a mission
        // change right after this and expect it to be sent.
        EXPECT_TRUE(pump([&] { return service->fields().isConnected.value() && service->hasSessionWriter(); }));
        // Drops the Mac's hello and lease, so tests count just what comes after the opening. The
        // hello needed for the key was copied out above.
        phone.received.clear();
        return {&phone, hello.sessionID, ZolvatCompanionSessionKey::derive(ephemeral, hello, macHello), grant};
    }

    LoopbackListeners tcpListeners;
    UUID macID;
    std::optional<ZolvatCompanionSessionHello> lastHello;
    // Held by pointer so that a phone keeps its address when the vector grows; the reading
    // callbacks and each Session refer to it.
    std::vector<std::unique_ptr<TCPPhone>> phones;
};

TEST_F(CompanionServiceOverTCPTests, ASilentPhoneIsLetGoWhenTheLeaseRunsOut) {
    auto session = openSession();
    // The lease lasts 600 seconds: after 599 the session must still stand, and the one second
    // added below ends it.
    loop.advance(599);
    loop.runUntilIdle();
    EXPECT_FALSE(session.phone->closed);
    loop.advance(1);
    EXPECT_TRUE(pump([&] { return session.phone->closed; }));
    EXPECT_FALSE(service->fields().isConnected.value());
    // The Mac closes without sending a last message.
    EXPECT_TRUE(session.phone->received.empty());
    // The same phone, back with a new hello, has a session again.
    auto next = openSession();
    EXPECT_TRUE(service->fields().isConnected.value());
    EXPECT_FALSE(next.phone->closed);
}

TEST_F(CompanionServiceOverTCPTests, ANewHelloReplacesTheSessionWhoseSocketIsStillOpen) {
    auto stale = openSession();
    // 60 seconds are well inside the first session's 600-second lease, so its end below can come
    // just from the new hello.
    loop.advance(60);
    auto fresh = openSession();
    EXPECT_TRUE(pump([&] { return stale.phone->closed; }));
    EXPECT_FALSE(fresh.phone->closed);
    EXPECT_TRUE(service->fields().isConnected.value());
    // The new session carries the mission's news.
    service->notifyMissionChange(UUID::random());
    EXPECT_TRUE(pump([&] { return !fresh.phone->received.empty(); }));
    const auto& packet = std::get<ZolvatCompanionEncryptedPacket>(fresh.phone->received.at(0).value);
    // Opening needs the new session's id, grant and key, which shows that the news was sealed for
    // this session and not for the one it replaced.
    auto opened = packet.open(fresh.sessionID, fresh.phoneGrant, macID, phone.id, phone.signingPublicKey(), fresh.key,
                              now());
    EXPECT_TRUE(std::holds_alternative<ZolvatCompanionMessage::RequestNotification>(opened.value));
}

TEST_F(CompanionServiceOverTCPTests, NothingIsSealedUnderTheGrantOnceItHasExpired) {
    // The phone's grant runs 120 seconds, shorter than the Mac's 600-second lease, so it is the
    // one that ends the session.
    auto session = openSession(120000);
    loop.advance(119);
    service->notifyMissionChange(UUID::random());
    EXPECT_TRUE(pump([&] { return session.phone->received.size() == 1; }));
    // Brings the time to 120 seconds, the moment the grant expires. The change announced next must
    // not be sent, so the count stays at the one message from second 119.
    loop.advance(1);
    service->notifyMissionChange(UUID::random());
    EXPECT_TRUE(pump([&] { return session.phone->closed; }));
    EXPECT_EQ(session.phone->received.size(), 1u);
    EXPECT_FALSE(service->fields().isConnected.value());
}

// What a peer does with the one handshake slot and the session over real sockets, and what the
// service is left with: a peer that goes, a copy of a hello sent in clear, a connection that
// never speaks.
TEST_F(CompanionServiceOverTCPTests, NoPeerCanWedgeThePairingOrTheSession) {
    struct Row {
        const char* name;
        std::function<void()> run;
    };
    // The rows run in order on one service, and what a row leaves behind, such as an open session,
    // is still there for the next.
    const std::vector<Row> rows{
        {"a replayed hello",
         [&] {
             auto live = openSession();
             TCPPhone& replayer = dial();
             listen(replayer);
             // An exact copy of the hello that opened the live session, signature included, so a
             // valid signature alone must not be enough. It gets no answer and leaves that session
             // untouched.
             send(replayer, {*lastHello});
             EXPECT_TRUE(pump([&] { return replayer.closed; }));
             EXPECT_TRUE(replayer.received.empty());
             EXPECT_FALSE(live.phone->closed);
             EXPECT_TRUE(service->fields().isConnected.value());
             service->notifyMissionChange(UUID::random());
             EXPECT_TRUE(pump([&] { return !live.phone->received.empty(); })) << "the live session still carries news";
         }},
        {"a silent connection beside the enrolled phone's hello",
         [&] {
             TCPPhone& silent = dial();
             listen(silent);
             // Opens while the silent connection is still waiting, so a peer that says nothing
             // must not block the enrolled phone.
             auto session = openSession();
             EXPECT_TRUE(service->fields().isConnected.value());
             EXPECT_FALSE(session.phone->closed);
             // Reaches the limit for a first message: it closes the silent connection, while the
             // session, which has already spoken, goes on.
             loop.advance(CompanionService::firstMessageTimeoutSeconds);
             EXPECT_TRUE(pump([&] { return silent.closed; }));
             EXPECT_FALSE(session.phone->closed);
         }},
        // Last: it unpairs.
        {"a phone that leaves while its code is shown",
         [&] {
             service->unpair();
             // A new offer is accepted just when no phone is enrolled, so the removal from the
             // keychain has to finish first. A failed ASSERT here leaves this row's function, not
             // the whole test.
             ASSERT_TRUE(pump([&] { return !service->isWaitingForKeychain() && !service->fields().enrollment.value(); }));
             TCPPhone& leaving = dial();
             listen(leaving);
             send(leaving, {phoneOffer()});
             ASSERT_TRUE(pump([&] { return service->fields().pendingPairing.value().has_value(); }));
             // The phone goes while the Mac is still waiting for the user's decision, so the
             // service itself has to notice and withdraw the pending pairing.
             leaving.connection->cancel();
             EXPECT_TRUE(pump([&] { return !service->fields().pendingPairing.value(); })) << "the card stays";
             EXPECT_EQ(service->fields().lastError.value(), CompanionService::pairingAbandoned);
             // The slot is free: the phone's next offer is answered.
             TCPPhone& back = dial();
             listen(back);
             send(back, {phoneOffer()});
             // Also stops waiting on a close, so a refused offer fails at the next check without
             // using up the waiting time.
             EXPECT_TRUE(pump([&] { return !back.received.empty() || back.closed; }));
             EXPECT_FALSE(back.closed);
             EXPECT_TRUE(service->fields().pendingPairing.value().has_value());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.run();
    }
}

}  // namespace
}  // namespace zolvat
