#pragma once

// A stand-in for the two daemons: an application bundle that carries the suite, and a connector
// whose sessions answer the way the test says, on the test's own thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hardware/HardwareHelperManager.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "base/Clock.hpp"
#include "base/Coding.hpp"
#include "base/MainLoop.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "platform/sim/SimulatedMac.hpp"
#include "platform/sim/SimulatedServiceManager.hpp"
#include "tests/support/FakeCodeIdentityService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat::testing {

class FakePrivilegedServiceSession final : public PrivilegedServiceSession {
public:
    void send(std::string message, ReplyHandler reply) override {
        if (failSend) throw std::runtime_error("send refused");
        request = decodeJSON<HardwareHelperRequestEnvelope>(message);
        handler = std::move(reply);
        if (answer) {
            if (auto response = answer(*request)) this->reply(*response);
        }
    }
    void cancel(std::string_view reason) override { cancellations.emplace_back(reason); }

    // Answers the request with `response`, dated `sentAt` (the request's time when absent).
    void reply(const HardwareHelperResponse& response, std::optional<Date> sentAt = std::nullopt,
               std::optional<UUID> requestID = std::nullopt) {
        HardwareHelperResponseEnvelope envelope{requestID.value_or(request->requestID), 9,
                                                sentAt.value_or(request->sentAt), response};
        handler(encodeJSON(envelope));
    }

    bool failSend = false;
    std::function<std::optional<HardwareHelperResponse>(const HardwareHelperRequestEnvelope&)> answer;
    std::optional<HardwareHelperRequestEnvelope> request;
    ReplyHandler handler;
    std::vector<std::string> cancellations;
};

class FakePrivilegedServiceConnector final : public PrivilegedServiceConnector {
public:
    std::shared_ptr<PrivilegedServiceSession> open(std::string_view serviceName,
                                                   const XPCPeerRequirement& requirement) override {
        serviceNames.emplace_back(serviceName);
        requirements.push_back(requirement);
        auto session = std::make_shared<FakePrivilegedServiceSession>();
        session->answer = answer;
        if (unreachableSessions > 0) {
            --unreachableSessions;
            session->failSend = true;
        }
        sessions.push_back(session);
        return session;
    }

    // Given to every new session; none leaves the requests waiting.
    std::function<std::optional<HardwareHelperResponse>(const HardwareHelperRequestEnvelope&)> answer;
    // The next sessions that reach no service: their send fails.
    int unreachableSessions = 0;
    std::vector<std::string> serviceNames;
    std::vector<XPCPeerRequirement> requirements;
    std::vector<std::shared_ptr<FakePrivilegedServiceSession>> sessions;

    std::vector<HardwareHelperRequest> requests() const {
        std::vector<HardwareHelperRequest> kinds;
        for (const auto& session : sessions) {
            if (session->request) kinds.push_back(session->request->request);
        }
        return kinds;
    }
};

std::string helperManifest();
std::string guardianManifest();
platform::CodeSigningInformation signingInformation(const std::string& identifier);
FanGuardianHealth guardianHealthRecord(std::string build = "7");

// A bundle with the whole suite, signed helpers, the daemons registered and enabled, and a helper
// that answers every request of this release.
struct HardwareSuiteFixture {
    HardwareSuiteFixture();

    std::filesystem::path bundle() const { return folder / "Zolvat.app"; }
    std::filesystem::path helperExecutable() const { return bundle() / "Contents/Resources/ZolvatHardwareHelper"; }
    // The helper of this release answering each request as it should.
    std::optional<HardwareHelperResponse> releaseAnswer(const HardwareHelperRequestEnvelope& request) const;
    void enableSuite();
    // The system's named values, read from `systemValues` when asked.
    HardwareServiceHandshake::SystemString systemString();
    // `machineModelName` and `kernelRelease` as the platform gives them; none: the simulated Mac's.
    std::unique_ptr<HardwareHelperManager> makeManager(
        std::function<std::optional<std::string>()> machineModelName = {},
        std::function<std::optional<std::string>()> kernelRelease = {});
    // Enables the suite and makes a manager whose health check has passed.
    std::unique_ptr<HardwareHelperManager> makeHealthyManager();
    // Gives the manager a session that has qualified the hardware.
    void markQualified(HardwareHelperManager& manager);

    ManualClock clock{Date(800'000'000)};
    MainLoop loop{clock};
    TemporaryDirectory folder;
    platform::SimulatedMac mac;
    platform::SimulatedServiceManager serviceManager;
    FakeCodeIdentityService codeIdentity;
    FakePrivilegedServiceConnector connector;
    std::optional<ApplicationIPCEntitlements> entitlements =
        ApplicationIPCEntitlements{false, std::vector<std::string>{"group.com.mervadon.zolvat"}};
    UUID helperInstance = UUID::random();
    UUID guardianInstance = UUID::random();
    std::map<std::string, std::string, std::less<>> systemValues{{"hw.model", "Mac16,6"}, {"kern.osversion", "25E100"}};
    // What the helper relays of the guardian's recovery shape; none relays it as unavailable.
    std::function<std::optional<FanGuardianRecoveryShapeEvidence>()> recoveryShape;
    // What the helper answers to readSensors; none leaves the request unanswered.
    std::function<std::optional<HardwareSensorSnapshot>(Date sentAt)> sensors;
};

}  // namespace zolvat::testing
