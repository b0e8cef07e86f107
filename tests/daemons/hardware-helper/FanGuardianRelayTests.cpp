/*
 * Checks how the helper asks the guardian for its health or recovery shape and turns the outcome
 * into verified or unavailable evidence. The fixture's tests use a scripted connector: the relay
 * looks up the peer requirement, opens a session, sends an encoded request and gets its reply from
 * another thread, while the fixture decides the reply, the delay and the failing step and records
 * openings and cancellations. The last test joins the real relay to the real listener and service
 * over a Unix socket, with faked code identities on both sides.
 */
#include "daemons/hardware-helper/FanGuardianRelay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/Coding.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "daemons/fan-guardian/FanGuardianDaemon.hpp"
#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using Reply = std::function<std::optional<std::string>(const FanGuardianRequestEnvelope& request)>;

// A session whose guardian answers `reply` after `delay` seconds, on a thread of its own.
class ScriptedSession final : public PrivilegedServiceSession {
public:
    // The list of reasons is held by reference and belongs to the fixture, so the session must not
    // outlive it.
    ScriptedSession(Reply reply, double delay, bool failSend, std::vector<std::string>& cancels)
        : reply_(std::move(reply)), delay_(delay), failSend_(failSend), cancels_(cancels) {}
    ~ScriptedSession() override {
        // The thread uses this object's members, and destroying a joinable std::thread ends the
        // process, so a late answer is waited for here.
        if (answer_.joinable()) answer_.join();
    }

    void send(std::string message, ReplyHandler handler) override {
        // The failure comes before the thread starts, so no reply follows it.
        if (failSend_) throw std::runtime_error("send failed");
        const auto request = decodeJSON<FanGuardianRequestEnvelope>(message);
        // The thread gets its own request and handler because send returns before the reply is
        // due. Assigning over a joinable thread would end the process, so a session takes one
        // send.
        answer_ = std::thread([this, request, handler = std::move(handler)] {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay_));
            auto reply = reply_(request);
            if (reply) {
                handler(std::move(*reply));
            } else {
                // A session that ends without a reply reaches the relay through the same handler,
                // as an exception pointer.
                handler(std::make_exception_ptr(std::runtime_error("closed without a reply")));
            }
        });
    }
    void cancel(std::string_view reason) override { cancels_.push_back(std::string(reason)); }

private:
    Reply reply_;
    double delay_;
    bool failSend_;
    std::vector<std::string>& cancels_;
    std::thread answer_;
};

// Declared ahead because the connector refers to the fixture and the fixture creates the
// connector; open is defined after both.
class FanGuardianRelayTest;

class ScriptedConnector final : public PrivilegedServiceConnector {
public:
    explicit ScriptedConnector(FanGuardianRelayTest& test) : test_(test) {}
    std::shared_ptr<PrivilegedServiceSession> open(std::string_view serviceName,
                                                   const XPCPeerRequirement& requirement) override;

private:
    FanGuardianRelayTest& test_;
};

class FanGuardianRelayTest : public ::testing::Test {
public:
    // The callbacks read the fixture when the relay runs, so a test may change its members after
    // this call. The scripted connector ignores the requirement, so its hash is compared with
    // nothing here.
    FanGuardianRelay relay() {
        return FanGuardianRelay({[this] {
                                     if (!guardianNamed) throw std::runtime_error("not in Resources");
                                     return XPCPeerRequirement{"com.mervadon.zolvat.fan-guardian", Bytes(32, 1), {}};
                                 },
                                 std::make_shared<ScriptedConnector>(*this), &clock});
    }

    std::string answer(const FanGuardianRequestEnvelope& request, FanGuardianResponse response,
                       std::int64_t version = 5) {
        // The request's identifier is echoed, as the relay expects; a row passes version 4 or an
        // altered request to break one of these.
        return encodeJSON(FanGuardianResponseEnvelope{request.requestID, version, clock.now(), std::move(response)});
    }

    FanGuardianHealth health{5, "7", UUID::random(), false, FanGuardianRecoveryReadState::notProbed,
                             FanGuardianJournalState::absent};
    // Real time does not move this clock, so evidence stamped during a call equals evidence the
    // test builds afterwards.
    ManualClock clock;
    bool guardianNamed = true;
    bool sessionOpens = true;
    bool failSend = false;
    // Real seconds, slept on the session's thread; the manual clock does not notice them.
    double delay = 0;
    Reply reply = [this](const FanGuardianRequestEnvelope& request) {
        return answer(request, FanGuardianResponse::health(health));
    };
    std::vector<std::string> opened;
    std::vector<std::string> cancels;
};

std::shared_ptr<PrivilegedServiceSession> ScriptedConnector::open(std::string_view serviceName,
                                                                  const XPCPeerRequirement&) {
    // Recorded before the refusal, so a failed opening counts too.
    test_.opened.push_back(std::string(serviceName));
    if (!test_.sessionOpens) throw std::runtime_error("unreachable");
    return std::make_shared<ScriptedSession>(test_.reply, test_.delay, test_.failSend, test_.cancels);
}

TEST_F(FanGuardianRelayTest, AVerifiedHealthIsDatedWhenItWasValidated) {
    const Date requestedAt = clock.now();
    clock.advance(0.25);
    const auto evidence = relay().relayGuardianHealth(requestedAt);
    // The request was made 0.25 s earlier, and the evidence must carry the later time.
    EXPECT_EQ(evidence, FanGuardianRelayEvidence::verified(health, clock.now()));
    EXPECT_EQ(opened, std::vector<std::string>{PrivilegedServiceIPCIdentity::guardianMachService});
    EXPECT_EQ(cancels, std::vector<std::string>{"Zolvat guardian health complete"});
}

TEST_F(FanGuardianRelayTest, EveryGuardianFailureIsUnavailableEvidence) {
    struct Row {
        const char* name;
        std::function<void(FanGuardianRelayTest&)> arrange;
        // Whether a session exists to be cancelled; without one no reason may be recorded.
        bool opensSession;
    };
    const Row rows[] = {
        {"rejected", [](FanGuardianRelayTest& t) {
             // The fixture is captured by reference: it outlives the reply, which is its own
             // member.
             t.reply = [&t](const auto& request) {
                 return t.answer(request, FanGuardianResponse::rejected(FanGuardianRejectionCode::replayedRequest));
             };
         }, true},
        {"another request's reply", [](FanGuardianRelayTest& t) {
             t.reply = [&t](const auto& request) {
                 auto other = request;
                 other.requestID = UUID::random();
                 return t.answer(other, FanGuardianResponse::health(t.health));
             };
         }, true},
        {"protocol version 4", [](FanGuardianRelayTest& t) {
             t.reply = [&t](const auto& request) { return t.answer(request, FanGuardianResponse::health(t.health), 4); };
         }, true},
        {"not an envelope", [](FanGuardianRelayTest& t) { t.reply = [](const auto&) { return std::string("{}"); }; },
         true},
        {"session ended without a reply", [](FanGuardianRelayTest& t) {
             t.reply = [](const auto&) { return std::optional<std::string>(); };
         }, true},
        {"too late", [](FanGuardianRelayTest& t) { t.delay = 0.8; }, true},
        {"send failed", [](FanGuardianRelayTest& t) { t.failSend = true; }, true},
        {"no session", [](FanGuardianRelayTest& t) { t.sessionOpens = false; }, false},
        {"helper outside Resources", [](FanGuardianRelayTest& t) { t.guardianNamed = false; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FanGuardianRelayTest& test = *this;
        // Rows change the shared fixture, so the defaults and empty records are restored before
        // each one.
        test.reply = [this](const auto& request) { return answer(request, FanGuardianResponse::health(health)); };
        test.delay = 0;
        test.failSend = false;
        test.sessionOpens = true;
        test.guardianNamed = true;
        test.cancels.clear();
        test.opened.clear();
        row.arrange(test);
        EXPECT_EQ(relay().relayGuardianHealth(clock.now()), FanGuardianRelayEvidence::unavailable(clock.now()));
        EXPECT_EQ(cancels, row.opensSession ? std::vector<std::string>{"Zolvat guardian health complete"}
                                            : std::vector<std::string>{});
        // One opening is tried even in the row where it fails; none is when the requirement lookup
        // throws first.
        EXPECT_EQ(opened.size(), guardianNamed ? 1u : 0u);
    }
}

TEST_F(FanGuardianRelayTest, TheRecoveryShapeWaitsLongerAndAcceptsOnlyItsOwnCase) {
    testing_daemons::SimulatedFanMac mac;
    auto report = mac.probe().discoverShape("19");
    ASSERT_TRUE(report);
    const FanGuardianRecoveryShapeEvidence shape{"7", UUID::random(), *report};

    // A health answer to a recovery-shape request does not pass.
    EXPECT_EQ(relay().relayGuardianRecoveryShape(clock.now()),
              FanGuardianRecoveryShapeRelayEvidence::unavailable(clock.now()));

    reply = [&](const auto& request) { return answer(request, FanGuardianResponse::recoveryShape(shape)); };
    // The same 0.8 s is too late for a health answer above, yet this request must still accept it.
    delay = 0.8;
    EXPECT_EQ(relay().relayGuardianRecoveryShape(clock.now()),
              FanGuardianRecoveryShapeRelayEvidence::verified(shape, clock.now()));
    // The refused health answer and the accepted shape both end with a cancelled session.
    EXPECT_EQ(cancels, std::vector<std::string>(2, "Zolvat guardian recovery shape complete"));
}

// Identities made here differ only in identifier and hash, so those two decide whether they match.
platform::CodeSigningInformation relaySignedAs(std::string identifier, Bytes hash) {
    return {std::move(identifier), "K7QZ4WX2PM", std::move(hash), {Bytes{1, 2, 3}}, std::nullopt};
}

// The helper's relay and the guardian's listener over a real socket, each checking the other.
TEST(FanGuardianRelayOverSockets, TheGuardianAnswersTheSignedHelperAndTheHelperChecksTheGuardian) {
    // The socket's path must fit the small fixed buffer of a Unix socket address, so the folder
    // name is short.
    testing::TemporaryDirectory folder{"zgr"};
    const std::filesystem::path resources = "/Applications/Zolvat.app/Contents/Resources";
    const auto helper = resources / "ZolvatHardwareHelper";
    const auto guardian = resources / "ZolvatFanGuardian";

    testing::FakeCodeIdentityService guardianSide;  // sees the helper
    // The process number in the token, 4242, is also the key of the peer's running code below.
    guardianSide.token = platform::PeerAuditToken{4242, ::geteuid(), ::getegid(), 99};
    guardianSide.staticCode[helper] = relaySignedAs("com.mervadon.zolvat.hardware-helper", Bytes(32, 7));
    guardianSide.liveCode[4242] = relaySignedAs("com.mervadon.zolvat.hardware-helper", Bytes(32, 7));
    testing::FakeCodeIdentityService helperSide;  // sees the guardian
    helperSide.token = platform::PeerAuditToken{5151, 0, 0, 42};
    helperSide.staticCode[helper] = relaySignedAs("com.mervadon.zolvat.hardware-helper", Bytes(32, 7));
    helperSide.staticCode[guardian] = relaySignedAs("com.mervadon.zolvat.fan-guardian", Bytes(32, 9));
    // Running and bundled guardian carry the same hash, 9; the check at the end changes the
    // running one to 8 and must fail.
    helperSide.liveCode[5151] = relaySignedAs("com.mervadon.zolvat.fan-guardian", Bytes(32, 9));

    testing_daemons::SimulatedFanMac mac;
    FanGuardianService service(FanGuardianConfiguration{folder.path(), {"Guardian"}, ::getuid(), ::getgid()},
                               mac.probe(), mac.identity(), mac.clock);
    guardianSide.staticCode[guardian] = relaySignedAs("com.mervadon.zolvat.fan-guardian", Bytes(32, 9));
    auto listener = makeFanGuardianListener(
        service, folder.path(), guardianSide,
        PrivilegedPeerRequirementFactory::exactEmbeddedPeer(guardianSide, helper, FanGuardianIdentity::helperSigningIdentifier),
        guardian);
    // The listener runs on its own thread because the relay calls below wait for its answers.
    std::thread server([&] { listener->run(); });

    FanGuardianRelay relay({[&] {
                                return PrivilegedPeerRequirementFactory::exactEmbeddedPeer(
                                    helperSide, guardian, FanGuardianRelay::guardianSigningIdentifier);
                            },
                            std::make_shared<UnixPrivilegedServiceConnector>(folder.path(), helperSide, helper),
                            &mac.clock});
    const auto verified = relay.relayGuardianHealth(mac.clock.now());
    EXPECT_EQ(verified.state, FanGuardianRelayState::verified);
    ASSERT_TRUE(verified.health);
    EXPECT_EQ(verified.health->instanceID, service.instanceID());

    // The guardian's shape report is made for this helper, so the helper's own check passes it.
    const auto shape = relay.relayGuardianRecoveryShape(mac.clock.now());
    EXPECT_EQ(shape.state, FanGuardianRecoveryShapeRelayState::verified);
    ASSERT_TRUE(shape.evidence);
    EXPECT_EQ(shape.evidence->report.helperBuild, "19");

    // A guardian whose running code is not the bundled one is not believed.
    helperSide.liveCode[5151] = relaySignedAs("com.mervadon.zolvat.fan-guardian", Bytes(32, 8));
    EXPECT_EQ(relay.relayGuardianHealth(mac.clock.now()).state, FanGuardianRelayState::unavailable);

    // Closing first lets run return; a join before it would wait for a loop that has no reason to
    // end.
    listener->close();
    server.join();
}

}  // namespace
}  // namespace zolvat
