/*
 * Drives the service handshake through the helper transport and checks what it reports back. A
 * test sets the suite's answers or system values, starts a capture or the recovery shape test,
 * then runs the loop until idle, since results arrive on later turns. A capture ends in a callback
 * with either a snapshot or an exception, while the shape test publishes its progress and outcome
 * in the shared recoveryShape observable.
 */
#include "app/hardware/HardwareServiceHandshake.hpp"

#include <gtest/gtest.h>

#include "app/hardware/HardwareHelperTransport.hpp"
#include "tests/app/hardware/HardwareHelperFixtures.hpp"
#include "tests/core/fan/FanGuardianFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using testing::HardwareSuiteFixture;
using HandshakeCapture = std::variant<HardwareServiceInstanceSnapshot, std::exception_ptr>;

// The handshake through the real transport to a suite of this release.
struct HandshakeTest : ::testing::Test {
    // Members are built in this order and destroyed in reverse. The transport takes the suite's
    // loop and connector, and the handshake takes the transport and recoveryShape, so each must
    // come after what it uses.
    HardwareSuiteFixture suite;
    HardwareHelperTransport transport{suite.loop, suite.connector, suite.codeIdentity, suite.helperExecutable()};
    Observable<GuardianRecoveryShapeTestState> recoveryShape{GuardianRecoveryShapeTestState::notRun()};
    HardwareServiceHandshake handshake{suite.clock, transport, suite.systemString(), recoveryShape};

    // Stays empty if the callback has not run by the time the loop is idle, which tells a lost
    // callback from a reported error. The callback writes to a local, so the loop has to be
    // drained before returning.
    std::optional<HandshakeCapture> capture() {
        std::optional<HandshakeCapture> result;
        handshake.captureServiceInstances([&](HandshakeCapture captured) { result = std::move(captured); });
        suite.loop.runUntilIdle();
        return result;
    }
    // Each call replaces the connector's whole answer function, so only the latest override holds.
    // Overriding guardianHealth after health, for example, puts health back to the suite's release
    // answer.
    template <class Answer>
    void answer(HardwareHelperRequest kind, Answer response) {
        suite.connector.answer = [this, kind, response](const HardwareHelperRequestEnvelope& request)
            -> std::optional<HardwareHelperResponse> {
            if (request.request == kind) return response(request);
            return suite.releaseAnswer(request);
        };
    }
    FanGuardianRecoveryShapeEvidence shapeEvidence() const {
        return {"7", suite.guardianInstance, testing_fan::readOnlyReport(suite.clock.now())};
    }
};

// A capture that holds a snapshot makes std::get throw, so an unexpected success fails the test
// instead of comparing as some error.
std::optional<HardwareHelperTransportError::Case> errorCase(const HandshakeCapture& capture) {
    return testing::capturedCase<HardwareHelperTransportError>(std::get<std::exception_ptr>(capture));
}

TEST_F(HandshakeTest, ACaptureRecordsBothRunningServices) {
    answer(HardwareHelperRequest::guardianHealth, [this](const HardwareHelperRequestEnvelope& request) {
        auto health = testing::guardianHealthRecord();
        health.instanceID = suite.guardianInstance;
        return HardwareHelperResponse::guardianHealth(FanGuardianRelayEvidence::verified(health, request.sentAt));
    });
    auto captured = capture();
    ASSERT_TRUE(captured);
    const auto& snapshot = std::get<HardwareServiceInstanceSnapshot>(*captured);
    EXPECT_EQ(snapshot, (HardwareServiceInstanceSnapshot{suite.clock.now(), 9, "19", suite.helperInstance, 5, "7",
                                                         suite.guardianInstance}));
}

TEST_F(HandshakeTest, ACaptureFailsOnAnotherBuildOrAnUnverifiedGuardian) {
    answer(HardwareHelperRequest::health,
           [](const HardwareHelperRequestEnvelope&) { return HardwareHelperResponse::health(9, "18", UUID::random()); });
    auto captured = capture();
    EXPECT_EQ(errorCase(*captured), HardwareHelperTransportError::Case::unexpectedResponse);
    // Build "18" stands where the successful capture has "19". The mismatch ends the capture at
    // once, before the guardian is asked anything.
    EXPECT_EQ(suite.connector.requests(), std::vector{HardwareHelperRequest::health});

    for (auto relay : {FanGuardianRelayEvidence::unavailable(suite.clock.now()),
                       FanGuardianRelayEvidence::verified(testing::guardianHealthRecord("8"), suite.clock.now())}) {
        answer(HardwareHelperRequest::guardianHealth, [relay](const HardwareHelperRequestEnvelope& request) {
            // The captured relay is const inside this lambda, so a copy is changed. Dating it by
            // the request leaves its content, not its age, as the ground for refusal.
            auto dated = relay;
            dated.observedAt = request.sentAt;
            return HardwareHelperResponse::guardianHealth(dated);
        });
        EXPECT_EQ(errorCase(*capture()), HardwareHelperTransportError::Case::guardianUnavailable);
    }
}

TEST_F(HandshakeTest, TheRecoveryShapeIsKeptOnlyWhenItComesFromTheRunningServicesOnThisMac) {
    suite.recoveryShape = [this] { return shapeEvidence(); };
    handshake.runRecoveryShapeTest();
    // The running state is published by the call itself; the verdict needs the loop.
    EXPECT_EQ(recoveryShape.value().label(), "Reading recovery shape…");
    suite.loop.runUntilIdle();
    EXPECT_EQ(recoveryShape.value(), GuardianRecoveryShapeTestState::verified(shapeEvidence()));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"another operating-system build", [this] { suite.systemValues["kern.osversion"] = "25E101"; }},
        {"an unreadable model", [this] { suite.systemValues.erase("hw.model"); }},
        {"another helper build in the report",
         [this] {
             // This only installs a new source of evidence. It runs later, when the shape request
             // reaches the suite.
             suite.recoveryShape = [this] {
                 auto evidence = shapeEvidence();
                 evidence.report.helperBuild = "18";
                 return evidence;
             };
         }},
        {"a guardian restart between the captures",
         [this] {
             suite.recoveryShape = [this] {
                 auto evidence = shapeEvidence();
                 // The evidence already carries the old instance when the ID changes, so it agrees
                 // with the first capture and the second one meets a different guardian.
                 suite.guardianInstance = UUID::random();
                 return evidence;
             };
         }},
    };
    for (const auto& c : cases) {
        // Puts back the accepted values so that each case differs in one thing only. The guardian
        // instance may stay changed, because shapeEvidence reads the current one.
        suite.systemValues = {{"hw.model", "Mac16,6"}, {"kern.osversion", "25E100"}};
        suite.recoveryShape = [this] { return shapeEvidence(); };
        c.change();
        handshake.runRecoveryShapeTest();
        suite.loop.runUntilIdle();
        EXPECT_EQ(recoveryShape.value(), GuardianRecoveryShapeTestState::unavailable()) << c.name;
    }
}

TEST_F(HandshakeTest, AnUnavailableRelayEndsTheTestWithoutASecondCapture) {
    handshake.runRecoveryShapeTest();
    suite.loop.runUntilIdle();
    EXPECT_EQ(recoveryShape.value().label(), "Unavailable or rejected");
    // Two requests belong to the first capture and one asks for the shape. A second capture would
    // have added health and guardianHealth again.
    EXPECT_EQ(suite.connector.requests(), (std::vector{HardwareHelperRequest::health, HardwareHelperRequest::guardianHealth,
                                                       HardwareHelperRequest::guardianRecoveryShape}));
}

}  // namespace
}  // namespace zolvat
