/*
 * Runs the fan guardian's listener on a real socket in a temporary folder and talks to it as a
 * client would. The fixture fakes the code signatures, creates the service, hands it to the
 * listener and runs that on its own thread until TearDown closes it. The tests then send one
 * message at a time and look either for a coded answer or for a session that ends without one.
 */
#include "daemons/fan-guardian/FanGuardianDaemon.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/Coding.hpp"
#include "tests/daemons/fan-guardian/SimulatedFanMac.hpp"
#include "tests/daemons/shared/ServiceSocketExchange.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing_daemons::SimulatedFanMac;

// Everything but the identifier is the same for each caller, so a refused signature can differ
// from the accepted one only in its identifier.
platform::CodeSigningInformation guardianSignedAs(std::string identifier) {
    return {std::move(identifier), "K7QZ4WX2PM", Bytes(32, 7), {Bytes{1, 2, 3}}, std::nullopt};
}

// The guardian's socket in a temporary folder, with the hardware helper's signature faked.
class FanGuardianDaemonTest : public ::testing::Test, public SimulatedFanMac {
protected:
    void SetUp() override {
        // The process number 4242 links the faked peer to its entry in liveCode, while staticCode
        // is looked up by path. All entries are filled in before the peer requirement is made from
        // codeIdentity below.
        codeIdentity.token = platform::PeerAuditToken{4242, ::geteuid(), ::getegid(), 99};
        codeIdentity.staticCode[helper] = guardianSignedAs(FanGuardianIdentity::helperSigningIdentifier);
        codeIdentity.liveCode[4242] = guardianSignedAs(FanGuardianIdentity::helperSigningIdentifier);
        codeIdentity.staticCode[guardian] = guardianSignedAs("com.mervadon.zolvat.fan-guardian");
        service = std::make_unique<FanGuardianService>(
            FanGuardianConfiguration{folder.path(), {"Guardian"}, static_cast<std::uint32_t>(getuid()),
                                     static_cast<std::uint32_t>(getgid())},
            probe(), SimulatedFanMac::identity(), clock);
        listener = makeFanGuardianListener(
            *service, folder.path(), codeIdentity,
            PrivilegedPeerRequirementFactory::exactEmbeddedPeer(codeIdentity, helper,
                                                                FanGuardianIdentity::helperSigningIdentifier),
            guardian);
        server = std::thread([this] { listener->run(); });
    }

    void TearDown() override {
        // Closing comes first because it lets run return, and join would otherwise wait for it.
        // The listener may be released only after the join, as the thread is still using it until
        // then.
        listener->close();
        server.join();
        listener.reset();
    }

    // Sends one message and gives the answer, or none when the session ended unanswered.
    std::optional<std::string> exchange(const std::string& message) {
        return testing::exchangeOnce(ServiceSocket::path(folder.path(), FanGuardianIdentity::serviceName), message);
    }

    std::string healthRequest() {
        // Stamped from the same clock that the service was given, so both sides agree on the time.
        return encodeJSON(FanGuardianRequestEnvelope{UUID::random(), 5, clock.now(), FanGuardianRequest::health()});
    }

    zolvat::testing::TemporaryDirectory folder{"zg"};
    const std::filesystem::path helper = "/Applications/Zolvat.app/Contents/Resources/ZolvatHardwareHelper";
    const std::filesystem::path guardian = "/Applications/Zolvat.app/Contents/Resources/ZolvatFanGuardian";
    zolvat::testing::FakeCodeIdentityService codeIdentity;
    // Declared before the listener, which is built on a reference to it, so the service is also
    // destroyed after it.
    std::unique_ptr<FanGuardianService> service;
    std::unique_ptr<ServiceListener> listener;
    std::thread server;
};

TEST_F(FanGuardianDaemonTest, AnswersTheSignedHelperWithACodedEnvelope) {
    const auto answer = exchange(healthRequest());
    ASSERT_TRUE(answer);
    const auto response = decodeJSON<FanGuardianResponseEnvelope>(*answer);
    const auto* health = std::get_if<FanGuardianResponse::Health>(&response.response.value);
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->health.instanceID, service->instanceID());
    EXPECT_EQ(health->health.journalState, FanGuardianJournalState::absent);
}

TEST_F(FanGuardianDaemonTest, RefusesOtherProgramsAndUndecodableMessages) {
    // Sent while the peer still has the helper's signature, so the message itself is the reason
    // for the refusal.
    EXPECT_EQ(exchange("{\"not\":\"an envelope\"}"), std::nullopt);
    // Changes the running program's signature and leaves the file's alone. The same kind of
    // request is answered in the test above, so here the peer's identity decides.
    codeIdentity.liveCode[4242] = guardianSignedAs("com.mervadon.zolvat");
    EXPECT_EQ(exchange(healthRequest()), std::nullopt);
}

}  // namespace
}  // namespace zolvat
