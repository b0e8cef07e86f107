/*
 * Checks how a monitoring session turns a stream of observations into evidence, decisions and
 * finally a receipt. An observation is matched to a clause by identifier and kind, judged, stored
 * as that clause's latest evidence, and the whole plan is then decided again. For files the
 * session also keeps a reference read, from which the quiet period is counted. Once the plan
 * completes, fails, expires or is aborted, the session is terminal: the receipt stands and further
 * calls that would change it are refused.
 */
#include "core/sentinel/SentinelMonitoringSession.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/sentinel/SentinelFixtures.hpp"

namespace zolvat {
namespace {

using namespace zolvat::testing;
using MonitoringErrorCase = SentinelMonitoringSessionError::Case;

// Times in these tests are offsets from this instant. The fixture plan lasts 3600 from here, so
// its window runs from 1000 to 4600.
const Date kMonitoringAuthorized(1000);
const URL kMonitoringFile = URL::fileURLWithPath("/tmp/out/render.mov");

// The modification date stays at 100 whatever the time of the read, so two reads of the same size
// agree and differ just in when they were made. A test that needs a changed file alters the size,
// the date or the digest.
SentinelFileSnapshot readAt(double secondsAfterAuthorization, std::int64_t size = 5) {
    return SentinelFileSnapshot{kMonitoringFile, kMonitoringAuthorized + secondsAfterAuthorization, size, Date(100), std::nullopt, true};
}

SentinelExternalSignalObservation signalAt(double secondsAfterAuthorization, std::string value = "done") {
    return {"com.mervadon.zolvat.shortcut", "render", std::move(value), kMonitoringAuthorized + secondsAfterAuthorization};
}

// Gives each test a fresh session whose plan waits for one signal and one stable file. With two
// clauses, evidence for one of them leaves the plan waiting, which lets a test study that clause
// alone.
class SentinelMonitoringSessionTests : public ::testing::Test {
protected:
    SentinelMonitoringSessionTests() {
        // The action is an ordinary one, so the plan carries no approval. Its conditions are
        // replaced because tests must know the clause identifiers. Both identifiers are already
        // set here, since member initializers run before the constructor body.
        AuthorizedSentinelPlan plan = sentinelPlan(UUID::random(), kMonitoringAuthorized, SentinelAction::finishMission);
        plan.conditions = {signalClause(signal), fileClause(file, 30)};
        session = SentinelMonitoringSession(plan);
    }

    // Runs a call on a copy and returns the kind of the session error, or nothing if the call went
    // through. The fixture's session stays as it was, so several refusals can be tried in a row.
    std::optional<MonitoringErrorCase> refusal(const std::function<void(SentinelMonitoringSession&)>& call) {
        SentinelMonitoringSession copy = session;
        try {
            call(copy);
        } catch (const SentinelMonitoringSessionError& error) {
            // A refused call must leave no trace: the copy still equals the session it was made
            // from.
            EXPECT_EQ(copy, session);
            return error.kind();
        }
        return std::nullopt;
    }

    UUID signal = UUID::random();
    UUID file = UUID::random();
    SentinelMonitoringSession session;
};

TEST_F(SentinelMonitoringSessionTests, EvidenceOfEveryClauseCompletesThePlanWithAReceipt) {
    EXPECT_EQ(session.recordExternalSignal(signal, signalAt(5)), SentinelDecision::continueMonitoring());
    // The first read has nothing to be compared with, so it becomes the reference and its evidence
    // carries the code for a missing file, although the file was read.
    EXPECT_EQ(session.recordFileSnapshot(file, kMonitoringAuthorized + 10, readAt(10)), SentinelDecision::continueMonitoring());
    EXPECT_EQ(session.previousFileSnapshots().at(file), readAt(10));
    EXPECT_EQ(session.latestEvidence().at(file).code, "fileMissing");
    EXPECT_EQ(session.latestEvidence().at(file).sourceIdentifier, "sentinel.file.filesystem");
    EXPECT_EQ(session.latestEvidence().at(signal).sourceIdentifier, "sentinel.signal.shortcut-appintent");

    // The reference is from second 10, so this read at 40 is exactly 30 later and settles the
    // file. The signal was already satisfied at 5, hence the plan completes here and the receipt
    // ends at this time.
    EXPECT_EQ(session.recordFileSnapshot(file, kMonitoringAuthorized + 40, readAt(40)),
              SentinelDecision::complete(SentinelAction::finishMission));
    ASSERT_TRUE(session.isTerminal());
    EXPECT_EQ(session.receipt()->outcome, SentinelReceiptOutcome::verified);
    EXPECT_EQ(session.receipt()->endedAt, kMonitoringAuthorized + 40);
    EXPECT_EQ(session.receipt()->finalEvidence.size(), 2u);
    // Ending the session drops the reference reads, which no later read could use, while the
    // evidence behind the decision stays.
    EXPECT_TRUE(session.previousFileSnapshots().empty());
    EXPECT_EQ(session.latestEvidence().size(), 2u);
    // The time asked about lies far beyond the expiry at 4600, yet a completed plan does not turn
    // into an expired one.
    EXPECT_EQ(session.currentDecision(kMonitoringAuthorized + 99999), SentinelDecision::complete(SentinelAction::finishMission));

    // Terminal refuses everything, before the clause is even looked up.
    EXPECT_EQ(refusal([](auto& s) { s.recordExternalSignal(UUID::random(), signalAt(50)); }), MonitoringErrorCase::alreadyTerminal);
    EXPECT_EQ(refusal([](auto& s) { s.evaluateExpiry(kMonitoringAuthorized + 50); }), MonitoringErrorCase::alreadyTerminal);
    EXPECT_EQ(refusal([](auto& s) { s.abort("stop", kMonitoringAuthorized + 50); }), MonitoringErrorCase::alreadyTerminal);
}

TEST_F(SentinelMonitoringSessionTests, ObservationsMustNameAClauseOfTheirKind) {
    // An unknown identifier and a known one of the wrong kind are separate errors. The
    // observations themselves would be acceptable in time, so the clause is the sole reason for
    // refusal.
    EXPECT_EQ(refusal([](auto& s) { s.recordExternalSignal(UUID::random(), signalAt(5)); }), MonitoringErrorCase::unknownCondition);
    EXPECT_EQ(refusal([&](auto& s) { s.recordExternalSignal(file, signalAt(5)); }), MonitoringErrorCase::conditionTypeMismatch);
    EXPECT_EQ(refusal([&](auto& s) {
                  s.recordProcessObservation(signal, {1, std::nullopt, std::nullopt, kMonitoringAuthorized, SentinelProcessState::running()});
              }),
              MonitoringErrorCase::conditionTypeMismatch);
}

TEST_F(SentinelMonitoringSessionTests, EvidenceOutsideTheWindowOrOlderThanTheStoredIsDropped) {
    // The signal is from 999, one second before the authorization. It is dropped without an error,
    // so callers can't rely on an exception to learn that an observation was ignored.
    session.recordExternalSignal(signal, signalAt(-1));
    EXPECT_TRUE(session.latestEvidence().empty());

    session.recordExternalSignal(signal, signalAt(20, "not yet"));
    // An older observation stores nothing, and the plan is judged at its time, where the later
    // evidence does not count yet.
    EXPECT_EQ(session.recordExternalSignal(signal, signalAt(10, "done")), SentinelDecision::continueMonitoring());
    EXPECT_EQ(session.latestEvidence().at(signal).observedAt, kMonitoringAuthorized + 20);
    // Same instant: the later call replaces.
    session.recordExternalSignal(signal, signalAt(20, "done"));
    EXPECT_EQ(session.latestEvidence().at(signal).status, SentinelEvidenceStatus::satisfied);
}

// The quiet period counts from the first of the reads that agree: a read every two seconds of a
// file nobody touches settles it one quiet period after the first.
TEST_F(SentinelMonitoringSessionTests, TheReferenceIsTheFirstOfTheReadsThatAgree) {
    // The reads prepared here break the run of agreeing reads in different ways. A directory and a
    // read of another path can't serve as a reference at all, whereas a touched file starts a new
    // period from its own read.
    auto directory = readAt(40);
    directory.isRegularFile = false;
    auto elsewhere = readAt(44);
    elsewhere.fileURL = URL::fileURLWithPath("/tmp/other");
    auto touched = [](double at) {
        auto read = readAt(at, 6);
        read.modificationDate = Date(101);
        return read;
    };
    // Rows give the time of a read, the read itself, the time of the reference afterwards and the
    // code of the evidence. Reads at 2 and 28 keep the reference at 0, so the one at 30 is stable.
    // Had each read replaced the reference, the gap would be 2 and the file would never settle.
    // The touched file starts at 48 and settles at 78.
    const struct {
        double at;
        std::optional<SentinelFileSnapshot> read;
        std::optional<double> referenceAt;  // none: no reference left
        const char* code;
    } reads[]{
        {0, readAt(0), 0, "fileMissing"},
        {2, readAt(2), 0, "fileChanged"},
        {28, readAt(28), 0, "fileChanged"},
        {30, readAt(30), 0, "fileStable"},
        {32, readAt(32, 6), 32, "fileChanged"},  // grew: the period starts again
        {34, readAt(34, 6), 32, "fileChanged"},
        {36, std::nullopt, std::nullopt, "fileMissing"},
        {38, readAt(38, 6), 38, "fileMissing"},
        {40, directory, std::nullopt, "fileMissing"},
        {42, readAt(42, 6), 42, "fileMissing"},
        {44, elsewhere, std::nullopt, "fileMissing"},
        {46, readAt(46, 6), 46, "fileMissing"},
        {48, touched(48), 48, "fileChanged"},  // written again, same size
        {78, touched(78), 48, "fileStable"},
    };
    // One session goes through the rows in turn, so each expectation builds on the rows before it.
    // Moving or removing a row changes what the later ones should see.
    for (const auto& read : reads) {
        SCOPED_TRACE(read.at);
        EXPECT_EQ(session.recordFileSnapshot(file, kMonitoringAuthorized + read.at, read.read),
                  SentinelDecision::continueMonitoring());  // the signal clause still waits
        EXPECT_EQ(session.latestEvidence().at(file).code, read.code);
        auto reference = session.previousFileSnapshots().find(file);
        if (read.referenceAt) {
            // A fatal check is needed here, since the next line would otherwise dereference the
            // end iterator.
            ASSERT_NE(reference, session.previousFileSnapshots().end());
            EXPECT_EQ(reference->second.observedAt, kMonitoringAuthorized + *read.referenceAt);
        } else {
            EXPECT_EQ(reference, session.previousFileSnapshots().end());
        }
    }
}

// Where a digest is expected, content that changed under the same size and date starts the period
// again; the digest that stays wrong fails once the reads agree for a quiet period.
TEST_F(SentinelMonitoringSessionTests, AnExpectedDigestMustAgreeAcrossTheQuietPeriod) {
    const std::string expected(64, 'a');
    AuthorizedSentinelPlan plan = sentinelPlan(UUID::random(), kMonitoringAuthorized, SentinelAction::finishMission);
    plan.conditions = {fileClause(file, 30, std::nullopt, expected)};
    SentinelMonitoringSession digests(plan);
    auto withDigest = [](double at, char digit) {
        auto read = readAt(at);
        read.sha256 = std::string(64, digit);
        return read;
    };
    // The digest changes at 20, which moves the reference there. At 48 only 28 have passed, so a
    // wrong digest is still tolerated; at 50 the full 30 are reached and the plan fails. Counting
    // from 0 would have failed it at 48 already.
    digests.recordFileSnapshot(file, kMonitoringAuthorized, withDigest(0, 'b'));
    digests.recordFileSnapshot(file, kMonitoringAuthorized + 20, withDigest(20, 'c'));
    EXPECT_EQ(digests.previousFileSnapshots().at(file).observedAt, kMonitoringAuthorized + 20);
    EXPECT_EQ(digests.recordFileSnapshot(file, kMonitoringAuthorized + 48, withDigest(48, 'c')),
              SentinelDecision::continueMonitoring());
    EXPECT_EQ(digests.recordFileSnapshot(file, kMonitoringAuthorized + 50, withDigest(50, 'c')),
              SentinelDecision::fail("The SHA-256 digest does not match."));
}

TEST_F(SentinelMonitoringSessionTests, TheAuthorizationRunsOutAtItsEnd) {
    const Date end = session.plan().expiresAt;
    SentinelMonitoringSession atEnd = session;
    // The end belongs to the window for evidence but not for completion. A matching signal at
    // exactly 4600 is stored, yet the decision is expiry.
    EXPECT_EQ(atEnd.recordExternalSignal(signal, {"com.mervadon.zolvat.shortcut", "render", "done", end}),
              SentinelDecision::expired());
    EXPECT_EQ(atEnd.receipt()->summary, "The authorization expired before completion.");
    EXPECT_EQ(atEnd.receipt()->endedAt, end);
    EXPECT_EQ(atEnd.latestEvidence().at(signal).observedAt, end);
    // The question concerns a time when the plan was still valid, but a terminal session keeps its
    // answer.
    EXPECT_EQ(atEnd.currentDecision(kMonitoringAuthorized), SentinelDecision::expired());

    SentinelMonitoringSession late = session;
    // Five seconds past the end, the observation is no longer stored, but it still brings about
    // the expiry. The receipt takes the time of the observation and not that of the deadline.
    late.recordExternalSignal(signal, {"com.mervadon.zolvat.shortcut", "render", "done", end + 5});
    EXPECT_TRUE(late.latestEvidence().empty());
    EXPECT_EQ(late.receipt()->endedAt, end + 5);

    // Without any observation, expiry has to be asked for. One second before the end nothing
    // changes, and at the end itself the plan expires.
    EXPECT_EQ(session.evaluateExpiry(end - 1), SentinelDecision::continueMonitoring());
    EXPECT_FALSE(session.isTerminal());
    EXPECT_EQ(session.evaluateExpiry(end), SentinelDecision::expired());
}

TEST_F(SentinelMonitoringSessionTests, AbortEndsWithTheReasonUnlessItPrecedesTheAuthorization) {
    SentinelMonitoringSession copy = session;
    // The receipt can't end before the authorization began, so its error passes through to the
    // caller. The session must still be unchanged then and able to continue.
    EXPECT_THROW(copy.abort("sentinelSafetyPolicyAborted", kMonitoringAuthorized - 1), SentinelReceiptError);
    EXPECT_EQ(copy, session);

    // Leaves a reference read behind, so that the last check shows the abort clearing it.
    session.recordFileSnapshot(file, kMonitoringAuthorized + 1, readAt(1));
    EXPECT_EQ(session.abort("sentinelSafetyPolicyAborted", kMonitoringAuthorized + 2),
              SentinelDecision::fail("sentinelSafetyPolicyAborted"));
    EXPECT_EQ(session.receipt()->outcome, SentinelReceiptOutcome::failed);
    EXPECT_EQ(session.receipt()->summary, "sentinelSafetyPolicyAborted");
    EXPECT_TRUE(session.previousFileSnapshots().empty());
}

TEST_F(SentinelMonitoringSessionTests, AFailedObservationFailsThePlanAndTheSessionRoundTrips) {
    session.recordFileSnapshot(file, kMonitoringAuthorized + 1, readAt(1));
    // The round trip is checked twice: here while monitoring, with a reference read held, and at
    // the end in the terminal state with a receipt.
    EXPECT_EQ(decodeJSON<SentinelMonitoringSession>(encodeJSON(session)), session);
    EXPECT_EQ(session.recordExternalSignal(signal, {"elsewhere", "render", "done", kMonitoringAuthorized + 2}),
              SentinelDecision::fail("The signal source does not match the authorized identity."));
    EXPECT_EQ(decodeJSON<SentinelMonitoringSession>(encodeJSON(session)), session);
}

}  // namespace
}  // namespace zolvat
