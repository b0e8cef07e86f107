/*
 * These tests build sessions pass by pass through the policy and check the status, failure and
 * stored receipts that each call leaves. Append, interrupt and fail hand back a new session and
 * leave their argument alone, so a test can compare the result with the session it started from.
 * Edits to an otherwise healthy receipt isolate one rule at a time or show which of two broken
 * rules is reported. The last test goes through the encoder, which exports a session only if its
 * receipts lead to the same result again.
 */
#include "core/qualification/HardwareQualificationSession.hpp"

#include <gtest/gtest.h>

#include "tests/core/qualification/SessionFixtures.hpp"

namespace zolvat {
namespace {

using testing::healthyReceipt;
using testing::passTime;
using testing::refusal;
using testing::sessionWithPasses;
using SessionFailure = HardwareQualificationSessionFailure;
using SessionStatus = HardwareQualificationSessionStatus;
using Interruption = HardwareQualificationSessionInterruption;
using SessionReceipt = HardwareQualificationReceipt;
using QualificationSession = HardwareQualificationSession;
namespace QualificationSessionPolicy = HardwareQualificationSessionPolicy;

const Date kSessionStart = testing::qualificationEpoch();

void setSessionCount(SessionReceipt& receipt, TelemetryMetric metric, std::int64_t count) {
    for (auto& entry : receipt.topology.metricSampleCounts) {
        if (entry.metric == metric) entry.count = count;
    }
}

// One more CPU temperature channel, consistently through the receipt.
void addCPUChannel(SessionReceipt& r) {
    // The appleSMC probe counts 8 CPU temperatures, 2 GPU temperatures and 2 fans, 12 in all, so a
    // ninth CPU channel makes it 13. The metric count and both CPU channel counts have to move
    // with it, or the receipt would contradict itself before it is compared with the previous
    // pass.
    r.backendProbes[1].sampleCount = 13;
    setSessionCount(r, TelemetryMetric::cpuTemperature, 9);
    r.topology.qualifiedCPUTemperatureChannelCount = 9;
    r.topology.expectedCPUTemperatureChannelCount = 9;
}

// Uses one time both as the receipt's stamp and as the append time, so the rule that they must
// match holds here. The edit runs after the receipt is built and can therefore read generatedAt;
// it is a plain function pointer, so a lambda passed here cannot capture anything.
QualificationSession appendAt(const QualificationSession& session, Date at, void (*edit)(SessionReceipt&) = [](SessionReceipt&) {}) {
    auto receipt = healthyReceipt(at);
    edit(receipt);
    return QualificationSessionPolicy::append(receipt, session, at);
}

// The fifth pass turns collecting into qualified. A sixth is not ignored: it replaces qualified
// with failed and moves lastUpdatedAt, yet the receipt itself is not stored, so the count stays at
// 5.
TEST(HardwareQualificationSessionTests, FivePassesQualifyAndASixthFailsTheSession) {
    auto session = sessionWithPasses(4);
    EXPECT_EQ(session.status, SessionStatus::collecting);
    EXPECT_EQ(session.completedPassCount(), 4);
    session = appendAt(session, passTime(4));
    EXPECT_EQ(session.status, SessionStatus::qualified);
    EXPECT_EQ(session.lastUpdatedAt, passTime(4));
    EXPECT_EQ(session.failure, std::nullopt);

    const auto sixth = appendAt(session, passTime(5));
    EXPECT_EQ(sixth.status, SessionStatus::failed);
    EXPECT_EQ(sixth.failure, SessionFailure::invalidState);
    EXPECT_EQ(sixth.completedPassCount(), 5);
    EXPECT_EQ(sixth.lastUpdatedAt, passTime(5));
}

TEST(HardwareQualificationSessionTests, CadenceAndTimeGuards) {
    struct Case {
        int priorPasses;
        double offset;  // after the start, or after the last pass
        std::optional<SessionFailure> expected;
    };
    // The first pass may come up to 45 s after the start, and a later one 15 to 45 s after the
    // pass before it, limits included. With one prior pass at +10 s, an offset of 14.9 lands at
    // +24.9 s and is too early. A time before the start is reported as invalidState, not as a
    // cadence violation.
    for (const Case& c : {Case{0, 45, std::nullopt}, Case{0, 45.001, SessionFailure::cadenceViolation}, Case{0, -1, SessionFailure::invalidState},
                          Case{1, 14.9, SessionFailure::cadenceViolation}, Case{1, 15, std::nullopt}, Case{1, 45, std::nullopt},
                          Case{1, 45.5, SessionFailure::cadenceViolation}}) {
        auto session = sessionWithPasses(c.priorPasses);
        // A session without passes has no last receipt to read, so its offset counts from the
        // start.
        const Date base = c.priorPasses == 0 ? kSessionStart : session.receipts.back().generatedAt;
        auto next = appendAt(session, base + c.offset);
        EXPECT_EQ(next.failure, c.expected) << c.priorPasses << " " << c.offset;
        if (c.expected) {
            EXPECT_EQ(next.status, SessionStatus::failed);
            // The refused receipt must not be added to the session's evidence.
            EXPECT_EQ(next.receipts, session.receipts);
        }
    }

    // The receipt must be stamped with the time it is appended at, to the last fraction.
    auto session = sessionWithPasses(1);
    // The gap of 20 s is within the cadence, so the failure can come only from the microsecond
    // between stamp and append time.
    auto late = healthyReceipt(passTime(1));
    EXPECT_EQ(QualificationSessionPolicy::append(late, session, passTime(1) + 1e-6).failure, SessionFailure::invalidState);
    auto invalid = healthyReceipt(passTime(1));
    // Stamp and cadence are both right here, which leaves the receipt's own validation to refuse
    // it.
    invalid.schemaVersion = 2;
    EXPECT_EQ(QualificationSessionPolicy::append(invalid, session, passTime(1)).failure, SessionFailure::invalidReceipt);
}

TEST(HardwareQualificationSessionTests, OutcomesAndConsistencyWithThePreviousPass) {
    using Edit = void (*)(SessionReceipt&);
    struct Case {
        const char* name;
        int priorPasses;
        Edit edit;
        std::optional<SessionFailure> expected;
    };
    const Case cases[] = {
        {"suite needs attention", 0,
         [](SessionReceipt& r) { r.secureSuiteReadiness = HardwareHelperDiagnosticReadiness::needsAttention; },
         SessionFailure::nonQualifiableOutcome},
        {"unsupported backend is fine", 0,
         [](SessionReceipt& r) {
             // Hardware that lacks this backend does not block qualification, provided the probe
             // reports no samples and the topology and capability agree with it.
             r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unsupportedHardware,
                                   r.generatedAt, 0, std::nullopt};
             r.topology.metricSampleCounts.erase(r.topology.metricSampleCounts.begin());  // anePower
             for (auto& c : r.topology.metricSampleCounts) {
                 if (toString(c.metric).ends_with("Power")) c.count = 0;
             }
             r.capabilities[3].availability = HardwareCapabilityAvailability::unavailable;
         },
         std::nullopt},
        {"build and sample count both changed", 1,
         [](SessionReceipt& r) {
             // The added channel alone would give backendOutcomeChanged, as checked further down.
             // Together with a new build the result is identityChanged, so identity is compared
             // first.
             r.applicationBuild = "413";
             addCPUChannel(r);
         },
         SessionFailure::identityChanged},
        {"probes reordered, times differ", 1,
         [](SessionReceipt& r) {
             // After the swap, index 0 holds the appleSMC probe, whose time moves from one second
             // before the receipt to the receipt's own time. Neither the order of probes nor their
             // times count as a difference between passes.
             std::swap(r.backendProbes[0], r.backendProbes[1]);
             r.backendProbes[0].observedAt = r.generatedAt;
         },
         std::nullopt},
        {"capabilities reordered", 1, [](SessionReceipt& r) { std::swap(r.capabilities[0], r.capabilities[4]); },
         std::nullopt},
        {"backend state changed", 1,
         [](SessionReceipt& r) {
             // The controlled display count and the brightness capability change together to keep
             // the receipt consistent. Both now differ from the previous pass, and the capability
             // is the one reported.
             r.topology.controlledDisplayCount = 0;
             r.capabilities[4].availability = HardwareCapabilityAvailability::availableReadOnly;
         },
         SessionFailure::capabilityChanged},
        {"recovery read state changed", 1,
         [](SessionReceipt& r) { r.recoveryReadState = FanGuardianRecoveryReadState::unsupportedModel; }, SessionFailure::identityChanged},
    };
    for (const Case& c : cases) {
        auto session = sessionWithPasses(c.priorPasses);
        // The next regular pass time keeps cadence out of the result, so each row tests only its
        // edit.
        const Date at = passTime(c.priorPasses);
        auto next = appendAt(session, at, c.edit);
        EXPECT_EQ(next.failure, c.expected) << c.name;
    }

    // A pending probe that passes receipt validation fails the session even on the first pass.
    auto pending = appendAt(QualificationSessionPolicy::start(testing::fixedUUID(1), kSessionStart), passTime(0), [](SessionReceipt& r) {
        // Unlike unsupportedHardware, unavailable is not a final answer about the machine. The
        // topology is rebuilt without power metrics and the power capability set to helperRequired
        // so that the receipt still validates and the session rule is what refuses it.
        r.backendProbes[0] = {HardwareSensorBackend::powermetrics, HardwareSensorProbeState::unavailable,
                              r.generatedAt, 0, std::nullopt};
        r.topology = HardwareQualificationTopology::make({{TelemetryMetric::cpuTemperature, 8},
                                                          {TelemetryMetric::gpuTemperature, 2},
                                                          {TelemetryMetric::fanSpeed, 2}},
                                                         2, 8, 8, 2, 2, 1, 1);
        r.capabilities[3].availability = HardwareCapabilityAvailability::helperRequired;
    });
    EXPECT_EQ(pending.failure, SessionFailure::nonQualifiableOutcome);

    // The extra channel changes both the probe's sample count and the topology, and the backend
    // difference is reported ahead of the topology one.
    auto moreSamples = appendAt(sessionWithPasses(1), passTime(1), addCPUChannel);
    EXPECT_EQ(moreSamples.failure, SessionFailure::backendOutcomeChanged);

    auto moreDisplays = appendAt(sessionWithPasses(1), passTime(1),
                                 [](SessionReceipt& r) { r.topology.readableDisplayCount = 2; });
    EXPECT_EQ(moreDisplays.failure, SessionFailure::topologyChanged);
}

TEST(HardwareQualificationSessionTests, InterruptAndFailOnlyEndACollectingSession) {
    auto collecting = sessionWithPasses(2);
    auto interrupted = QualificationSessionPolicy::interrupt(collecting, Interruption::systemSleep, passTime(2));
    EXPECT_EQ(interrupted.status, SessionStatus::interrupted);
    EXPECT_EQ(interrupted.interruption, Interruption::systemSleep);
    EXPECT_EQ(interrupted.receipts, collecting.receipts);
    EXPECT_EQ(interrupted.lastUpdatedAt, passTime(2));

    auto failed = QualificationSessionPolicy::fail(collecting, SessionFailure::topologyChanged, passTime(2));
    EXPECT_EQ(failed.failure, SessionFailure::topologyChanged);
    // The later time and the different reason make this comparison strict: an ended session keeps
    // its first failure and its lastUpdatedAt.
    EXPECT_EQ(QualificationSessionPolicy::fail(failed, SessionFailure::identityChanged, passTime(3)), failed);
    EXPECT_EQ(QualificationSessionPolicy::interrupt(failed, Interruption::userCancelled, passTime(3)), failed);

    // A further append to an ended session clears its interruption and records invalidState.
    auto appended = appendAt(interrupted, passTime(3));
    EXPECT_EQ(appended.failure, SessionFailure::invalidState);
    EXPECT_EQ(appended.interruption, std::nullopt);
}

TEST(HardwareQualificationSessionTests, EncoderExportsOnlyASessionItsReceiptsReplayTo) {
    auto refused = [](const QualificationSession& session) {
        return refusal<SessionFailure>([&] { HardwareQualificationSessionEncoder::encode(session); });
    };
    // Three passes form a consistent session, but one that is still collecting cannot be exported.
    EXPECT_EQ(refused(sessionWithPasses(3)), SessionFailure::invalidState);

    const auto qualified = sessionWithPasses(5);
    auto moved = qualified;
    // Replaying the receipts ends at the fifth pass, 90 s after the start, while the session now
    // claims 91 s.
    moved.lastUpdatedAt = moved.lastUpdatedAt + 1;
    EXPECT_EQ(refused(moved), SessionFailure::invalidReceipt);
    auto tooFast = qualified;
    auto& last = tooFast.receipts[4];
    // The fourth pass is at +70 s, so the last one moves from +90 to +80 s, a gap of 10 s where 15
    // is the minimum. The probe times and lastUpdatedAt move along with it; otherwise the probes
    // would be dated after their receipt and a different rule could answer first.
    last.generatedAt = tooFast.receipts[3].generatedAt + 10;
    last.backendProbes[0].observedAt = last.backendProbes[1].observedAt = last.generatedAt;
    tooFast.lastUpdatedAt = last.generatedAt;
    EXPECT_EQ(refused(tooFast), SessionFailure::cadenceViolation);
    // An earlier refused receipt turns every later append into invalidState.
    auto earlier = qualified;
    earlier.receipts[1].applicationBuild = "413";
    EXPECT_EQ(refused(earlier), SessionFailure::invalidState);

    const std::string document = stringFromBytes(HardwareQualificationSessionEncoder::encode(qualified));
    // A session that was not interrupted leaves the key out instead of writing a null.
    EXPECT_EQ(document.find("interruption"), std::string::npos);
    EXPECT_NE(document.find("\"id\" : \"5E5E5E5E-5E5E-5E5E-5E5E-5E5E5E5E5E5E\""), std::string::npos);
    EXPECT_NE(document.find("\"status\" : \"qualified\""), std::string::npos);
    // The fixture times are whole seconds, so the ISO 8601 dates lose nothing and the decoded
    // session can equal the original.
    const auto decoded = decodeJSON<QualificationSession>(document, CodingOptions{DateCodingStrategy::iso8601});
    EXPECT_EQ(decoded, qualified);
    // Stale receipts do not matter: each one is judged again at its own time.
    EXPECT_EQ(HardwareQualificationSessionEncoder::encode(decoded), bytesFromString(document));
}

}  // namespace
}  // namespace zolvat
