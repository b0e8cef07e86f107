/*
 * Tests the hardware helper in three layers. The first calls the service directly on a manual
 * clock and checks envelope limits, replay memory, sensor caching and the answer when no guardian
 * can be reached. The second puts the same service behind a listener on a Unix socket and checks
 * which peers get an answer, how sessions end and how places are shared when many are held. The
 * third covers the command line and the text of startup failures. The listener tests inherit the
 * service fixture, so the service and its clock exist before the server thread starts.
 */
#include "daemons/hardware-helper/HardwareHelperDaemon.hpp"
#include "daemons/shared/DaemonArguments.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/Coding.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/mcp/ZolvatMCPUnixConnector.hpp"
#include "platform/sim/SimulatedSMC.hpp"
#include "tests/daemons/shared/ServiceSocketExchange.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/SMCValueBytes.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using Response = HardwareHelperResponse;
using DaemonProbeState = HardwareSensorProbeState;

// The helper on a simulated fan-only Mac without powermetrics and without a reachable guardian,
// all on one manual clock.
class HardwareHelperServiceTest : public ::testing::Test {
protected:
    // One fan and no temperature key, so a snapshot holds one sample and reports fan hardware but
    // no temperature hardware.
    HardwareHelperServiceTest() {
        smc->setKey("FNum", "ui8 ", {1});
        smc->setKey("F0Ac", "fpe2", testing::fpe2(1500));
        smc->setKey("F0Mn", "fpe2", testing::fpe2(1200));
        smc->setKey("F0Mx", "fpe2", testing::fpe2(6000));
    }

    // The defaults form a request that passes the envelope checks: a new identifier, the current
    // time and version 9. Tests override them to reach a given refusal.
    HardwareHelperResponseEnvelope send(HardwareHelperRequest request, std::optional<Date> sentAt = std::nullopt,
                                        UUID id = UUID::random(), std::int64_t version = 9) {
        return service.handle({id, version, sentAt.value_or(clock.now()), request});
    }

    HardwareSensorSnapshot sensors() {
        const auto reply = send(HardwareHelperRequest::readSensors);
        const auto* snapshot = reply.response.as<Response::SensorSnapshot>();
        EXPECT_NE(snapshot, nullptr);
        return snapshot ? snapshot->snapshot : HardwareSensorSnapshot{};
    }

    // The service below takes this clock's address and callbacks that use these members, so they
    // are declared before it: members are built in this order and destroyed in reverse.
    ManualClock clock;
    std::shared_ptr<platform::SimulatedSMC> smc = platform::SimulatedSMC::make();
    // Counts the attempts to admit powermetrics, which tells a reused outcome from a new probe.
    int admissions = 0;
    int guardianLookups = 0;
    HardwareHelperService service{
        PowermetricsSensorBackend({"/usr/bin/powermetrics",
                                   [this] {
                                       // The default result admits nothing, which the snapshot
                                       // shows as integrityRejected.
                                       ++admissions;
                                       return PowermetricsExecutableAdmission::Result();
                                   },
                                   &clock, 2.5}),
        SMCReadOnlySensorBackend({smc->opener(), [] { return std::optional<std::string>("MacBookAir10,1"); }, &clock,
                                  [this](double seconds) { clock.advance(seconds); }}),
        FanGuardianRelay({[this]() -> XPCPeerRequirement {
                              // The throw comes before any connection is tried, so the null
                              // connector is not used.
                              ++guardianLookups;
                              throw std::runtime_error("no guardian beside the helper");
                          },
                          nullptr, &clock}),
        clock};
};

// One identifier runs through all the rows at one clock time, so their order matters: three
// refusals leave it unused, the fourth row takes it and the fifth is refused for it. The fifth
// stamp, exactly 5 s ahead, is itself acceptable.
TEST_F(HardwareHelperServiceTest, EnvelopeChecksAndReplayAnswerWithTheRequestsIdentifier) {
    const UUID id = UUID::random();
    const struct {
        const char* name;
        Date sentAt;
        std::int64_t version;
        std::optional<HardwareHelperRejectionCode> rejection;
    } rows[] = {
        {"protocol version 8", clock.now(), 8, HardwareHelperRejectionCode::incompatibleProtocolVersion},
        {"a millisecond too far ahead", clock.now() + 5.001, 9, HardwareHelperRejectionCode::requestFromFuture},
        {"a millisecond too old", clock.now() - 15.001, 9, HardwareHelperRejectionCode::requestExpired},
        // The refusals above took no replay slot, so the same identifier is accepted once.
        {"exactly 15 s old", clock.now() - 15, 9, std::nullopt},
        {"replayed", clock.now() + 5, 9, HardwareHelperRejectionCode::replayedRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto reply = send(HardwareHelperRequest::health, row.sentAt, id, row.version);
        EXPECT_EQ(reply.requestID, id);
        EXPECT_EQ(reply.protocolVersion, 9);
        EXPECT_EQ(reply.sentAt, clock.now());
        if (row.rejection) {
            EXPECT_EQ(reply.response, Response::rejected(*row.rejection));
        } else {
            EXPECT_EQ(reply.response, Response::health(9, "19", service.instanceID()));
        }
    }
    // The identifier was accepted 15.5 s ago and is free again. The refused replay, stamped 5 s
    // ahead, did not extend the hold to 20 s.
    clock.advance(15.5);
    EXPECT_EQ(send(HardwareHelperRequest::health, clock.now(), id).response,
              Response::health(9, "19", service.instanceID()));
}

TEST_F(HardwareHelperServiceTest, ARequestStampedAheadIsServedOnceForAsLongAsItsStampIsAccepted) {
    const UUID id = UUID::random();
    // Stamped at T + 5, the request stays acceptable until T + 20. An identifier held for 15 s
    // from its arrival would be forgotten at T + 15 and the request served twice.
    const Date stamp = clock.now() + 5;
    EXPECT_EQ(send(HardwareHelperRequest::health, stamp, id).response, Response::health(9, "19", service.instanceID()));
    clock.advance(20);  // the stamp is now exactly 15 s old: the last moment it is accepted
    EXPECT_EQ(send(HardwareHelperRequest::health, stamp, id).response,
              Response::rejected(HardwareHelperRejectionCode::replayedRequest));
    clock.advance(0.001);
    EXPECT_EQ(send(HardwareHelperRequest::health, stamp, id).response,
              Response::rejected(HardwareHelperRejectionCode::requestExpired));
}

TEST_F(HardwareHelperServiceTest, TheReplayTableHoldsAtMost1024Identifiers) {
    // The loop fills 1023 places and the next request takes the last one; the one after it is
    // refused instead of pushing out an older identifier.
    for (int i = 1; i < 1024; ++i) send(HardwareHelperRequest::capabilities);
    EXPECT_EQ(send(HardwareHelperRequest::capabilities).response, Response::capabilities(HardwareHelperCapabilities::transportOnly()));
    EXPECT_EQ(send(HardwareHelperRequest::health).response,
              Response::rejected(HardwareHelperRejectionCode::replayWindowSaturated));
    clock.advance(15.1);
    EXPECT_NE(send(HardwareHelperRequest::health).response.as<Response::Health>(), nullptr);
    // Capabilities never start a probe.
    EXPECT_EQ(admissions, 0);
    EXPECT_EQ(smc->callCount(), 0u);
}

TEST_F(HardwareHelperServiceTest, SensorRepliesCarryBothProbesAndReuseOutcomesForTenSeconds) {
    const auto first = sensors();
    ASSERT_EQ(first.probes.size(), 2u);
    EXPECT_EQ(first.probes[0].backend, HardwareSensorBackend::powermetrics);
    EXPECT_EQ(first.probes[0].state, DaemonProbeState::integrityRejected);
    EXPECT_EQ(first.probes[1], (HardwareSensorProbeEvidence{HardwareSensorBackend::appleSMC, DaemonProbeState::qualified,
                                                            first.probes[1].observedAt, 1, std::nullopt}));
    EXPECT_EQ(first.samples.size(), 1u);
    EXPECT_TRUE(first.fanHardware);
    EXPECT_FALSE(first.temperatureHardware);
    const auto callsAfterFirst = smc->callCount();

    // Within 10 s of each outcome nothing runs again, the failed powermetrics outcome included.
    clock.advance(9);
    // Equality covers the observation times too, so a new probe with the same readings would fail
    // here.
    EXPECT_EQ(sensors(), first);
    EXPECT_EQ(smc->callCount(), callsAfterFirst);
    EXPECT_EQ(admissions, 1);

    // At least 10.5 s have now passed, which puts both outcomes beyond their ten seconds.
    clock.advance(1.5);
    const auto third = sensors();
    EXPECT_EQ(admissions, 2);
    EXPECT_GT(smc->callCount(), callsAfterFirst);
    EXPECT_GT(third.probes[1].observedAt, first.probes[1].observedAt);

    // A clock stepped back before the entries does not reuse them.
    clock.setNow(clock.now() - 60);
    sensors();
    EXPECT_EQ(admissions, 3);
}

TEST_F(HardwareHelperServiceTest, AnUnreachableGuardianIsUnavailableEvidenceNotARejection) {
    EXPECT_EQ(send(HardwareHelperRequest::guardianHealth).response,
              Response::guardianHealth(FanGuardianRelayEvidence::unavailable(clock.now())));
    EXPECT_EQ(send(HardwareHelperRequest::guardianRecoveryShape).response,
              Response::guardianRecoveryShape(FanGuardianRecoveryShapeRelayEvidence::unavailable(clock.now())));
    // One lookup for each request: the failure is not remembered.
    EXPECT_EQ(guardianLookups, 2);
}

platform::CodeSigningInformation helperSignedAs(std::string identifier, Bytes hash) {
    return {std::move(identifier), "K7QZ4WX2PM", std::move(hash), {Bytes{1, 2, 3}}, std::nullopt};
}

// The helper's socket in a temporary folder, with the application's signature faked.
class HardwareHelperListenerTest : public HardwareHelperServiceTest {
protected:
    // The identities are filled in before the listener starts, because its checks consult them for
    // the peers it accepts.
    void SetUp() override {
        codeIdentity.token = platform::PeerAuditToken{4242, applicationUser, 20, 99};  // not root
        codeIdentity.liveCode[4242] = helperSignedAs("com.mervadon.zolvat", Bytes(32, 5));
        codeIdentity.staticCode[helper] = helperSignedAs("com.mervadon.zolvat.hardware-helper", Bytes(32, 6));
        // Two separate checks: the requirement decides whether a peer is answered, and the claim
        // callback decides whether it may take the sessions kept for the application.
        listener = makeHardwareHelperListener(
            service, folder.path(), applicationUser,
            ServiceListener::requirementCheck(codeIdentity, XPCPeerRequirement{"com.mervadon.zolvat", Bytes(32, 5), {}},
                                              helper, {}),
            [this](int) {
                // A peer that is not the application passes the cheap checks, as an altered copy does.
                return nextPeerIsTheApplication ? PeerRefusalPenalty::Claim::verifiedClient
                                                : PeerRefusalPenalty::Claim::serviceClient;
            });
        server = std::thread([this] { listener->run(); });
    }

    void TearDown() override {
        // GoogleTest calls TearDown before the members are destroyed, so the listener's thread has
        // ended while the service and folder still exist.
        listener->close();
        server.join();
    }

    std::optional<std::string> exchange(const std::string& message) { return testing::exchangeOnce(socket(), message); }

    std::filesystem::path socket() const {
        return ServiceSocket::path(folder.path(), PrivilegedServiceIPCIdentity::helperMachService);
    }

    // A new identifier and current stamp each time, so that repeated exchanges are not refused as
    // replays.
    std::string healthRequest() {
        return encodeJSON(HardwareHelperRequestEnvelope{UUID::random(), 9, clock.now(), HardwareHelperRequest::health});
    }

    static constexpr uid_t applicationUser = 501;
    testing::TemporaryDirectory folder{"zhh"};
    const std::filesystem::path helper = "/Applications/Zolvat.app/Contents/Resources/ZolvatHardwareHelper";
    testing::FakeCodeIdentityService codeIdentity;
    // What the check of the last free session says of the next peer.
    std::atomic<bool> nextPeerIsTheApplication{true};
    std::unique_ptr<ServiceListener> listener;
    std::thread server;
};

TEST_F(HardwareHelperListenerTest, AnswersTheSignedApplicationOfAnyUserAndNoOtherProgram) {
    struct stat status {};
    ASSERT_EQ(::lstat(socket().c_str(), &status), 0);
    // The group bits show the access list's mask: its owner and the application's user, no one else.
    EXPECT_EQ(status.st_mode & 0777, 0660u);

    const auto answer = exchange(healthRequest());
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeJSON<HardwareHelperResponseEnvelope>(*answer).response,
              Response::health(9, "19", service.instanceID()));

    // Valid JSON that is no envelope carries no request identifier to answer to, and the
    // connection ends without a rejection.
    EXPECT_EQ(exchange("{\"not\":\"an envelope\"}"), std::nullopt);
    // The running listener sees this change, so identity is checked at each connection. The hash
    // is 4 where the requirement asks for 5.
    codeIdentity.liveCode[4242] = helperSignedAs("com.mervadon.zolvat", Bytes(32, 4));  // another build
    EXPECT_EQ(exchange(healthRequest()), std::nullopt);
    // Here the hash is right and the identifier is not: both must match.
    codeIdentity.liveCode[4242] = helperSignedAs("com.mervadon.zolvat.mcp", Bytes(32, 5));
    EXPECT_EQ(exchange(healthRequest()), std::nullopt);
}

TEST_F(HardwareHelperListenerTest, EndedSessionsDoNotHoldTheirThreads) {
    // Each exchange is finished before the next begins, so a listener that kept ended threads
    // would hold about thirty.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(exchange(healthRequest()));
    // The last few may still be ending; none of the earlier ones is kept.
    EXPECT_LT(listener->heldThreadCount(), 10u);
}

// Whether the helper closed `descriptor` within `limit`, having sent nothing.
bool closedUnansweredWithin(int descriptor, std::chrono::milliseconds limit) {
    pollfd entry{descriptor, POLLIN, 0};
    // A poll that times out returns 0: the connection is still open.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte = 0;
    // A readable socket that yields 0 bytes was closed by its peer; a byte would be an answer, and
    // an error gives -1.
    return ::recv(descriptor, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(HardwareHelperListenerTest, SilentSessionsEndSoonAndTheLastSessionsAreKeptForTheApplication) {
    // The places that peers other than the application may fill; the rest are kept back.
    constexpr std::size_t open = ServiceListener::defaultMaximumSessions - ServiceListener::sessionsKeptForTheClient;
    nextPeerIsTheApplication = false;
    std::vector<int> silent;
    for (std::size_t i = 0; i < open; ++i) silent.push_back(ZolvatMCPUnixConnector::connect(socket()));
    // A connect can return before the listener has accepted, so the test waits until the sessions
    // are really held.
    ASSERT_TRUE(testing::waitUntil([&] { return listener->heldThreadCount() == open; }));
    // Only the application may take the last sessions, even while the others are held.
    const int stranger = ZolvatMCPUnixConnector::connect(socket());
    EXPECT_TRUE(closedUnansweredWithin(stranger, std::chrono::milliseconds(1000)));
    ::close(stranger);
    // Set before the exchange connects, since the listener's callback reads it when it judges the
    // next peer.
    nextPeerIsTheApplication = true;
    EXPECT_TRUE(exchange(healthRequest()).has_value());

    // While the helper is crowded, sessions that never send are closed well before the socket's
    // read time-out of two seconds, until no more than half the sessions are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::size_t closed = 0;
    for (int descriptor : silent) {
        // A limit of 0 asks for the state now, so the loop adds no waiting time.
        closed += closedUnansweredWithin(descriptor, std::chrono::milliseconds(0));
        ::close(descriptor);
    }
    // At most half of the maximum may still be held, so the number closed must be at least the
    // silent count less that half.
    EXPECT_GE(closed, silent.size() - ServiceListener::defaultMaximumSessions / 2);
    EXPECT_TRUE(exchange(healthRequest()).has_value());
}

TEST(HardwareHelperStartup, TheUnitsCommandLineNamesOnlyTheSocketFolderAndTheInstallingUser) {
    const std::vector<std::string> both = {DaemonArguments::socketFolderOption, DaemonArguments::applicationUserOption};
    const auto standard = DaemonArguments::parse({}, both);
    EXPECT_EQ(standard.socketFolder, "/run/zolvat");
    EXPECT_EQ(standard.applicationUser, std::nullopt);
    const auto given = DaemonArguments::parse({"--application-user", "1000", "--socket-folder", "/run/z/"}, both);
    EXPECT_EQ(given.socketFolder, "/run/z/");
    EXPECT_EQ(given.applicationUser, 1000u);

    // In order: no value, a relative path, a repeated option, a name, a negative number, the
    // 32-bit value that equals (uid_t)-1 and so names no user, trailing text and an unknown
    // option.
    const std::vector<std::vector<std::string>> refused = {
        {"--socket-folder"},
        {"--socket-folder", "relative/folder"},
        {"--socket-folder", "/a", "--socket-folder", "/b"},
        {"--application-user", "alice"},
        {"--application-user", "-1"},
        {"--application-user", "4294967295"},
        {"--application-user", "12x"},
        {"--verbose", "1"},
    };
    for (const auto& arguments : refused) {
        EXPECT_THROW(DaemonArguments::parse(arguments, both), std::invalid_argument) << arguments.front();
    }
    // A well-formed option is refused too when the list of accepted options leaves it out.
    EXPECT_THROW(DaemonArguments::parse({"--application-user", "1000"}, {DaemonArguments::socketFolderOption}),
                 std::invalid_argument);
}

TEST(HardwareHelperStartup, ALayoutFailureIsReportedByItsCaseName) {
    try {
        PrivilegedExecutableLayout::containingApplicationExecutable("Zolvat", "/usr/local/bin/ZolvatHardwareHelper",
                                                                     "ZolvatHardwareHelper");
        FAIL() << "accepted a helper outside a bundle";
    } catch (const std::exception& error) {
        EXPECT_EQ(startupFailureText(error), "unexpectedExecutableLayout");
    }
    // An ordinary exception is reported by its own message.
    EXPECT_EQ(startupFailureText(std::runtime_error("bind failed")), "bind failed");
}

}  // namespace
}  // namespace zolvat
