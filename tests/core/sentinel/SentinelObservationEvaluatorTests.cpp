/*
 * Checks the rules that judge a single observation of a process, file, transfer or signal against
 * its authorized condition. Each evaluation takes the condition and what was observed and returns
 * a verdict of status, code and summary, which can then be turned into evidence for a clause.
 * Pending means that a later observation may still satisfy the condition, whereas failed means
 * that what was seen contradicts it. The evaluations hold no state between calls, so a file's
 * earlier read is passed in along with the current one.
 */
#include "core/sentinel/SentinelObservationEvaluator.hpp"

#include <gtest/gtest.h>

namespace zolvat {
namespace {

using ObservationCode = SentinelObservationCode;
using EvaluatorStatus = SentinelEvidenceStatus;
namespace Evaluator = SentinelObservationEvaluator;

const URL kExecutable = URL::fileURLWithPath("/usr/bin/render");
const URL kEvaluatorFile = URL::fileURLWithPath("/tmp/out/render.mov");

SentinelProcessIdentity completionIdentity(SentinelProcessCompletionRequirement requirement) {
    return SentinelProcessIdentity{4242, kExecutable, Date(500), requirement};
}

// The path is spelled with a "./" that the authorized one lacks. Both must count as the same
// executable, otherwise the rows below would end in an identity mismatch.
SentinelProcessObservation observed(SentinelProcessState state) {
    return SentinelProcessObservation{4242, URL::fromString("file:///usr/bin/./render"), Date(500), Date(900), state};
}

// The modification date is fixed at 100, so reads of equal size agree however far apart they are.
SentinelFileSnapshot read(double at, std::int64_t size, std::optional<std::string> digest = std::nullopt) {
    return SentinelFileSnapshot{kEvaluatorFile, Date(at), size, Date(100), std::move(digest), true};
}

TEST(SentinelObservationEvaluatorTests, AProcessIsJudgedOnlyWhenItIsTheAuthorizedOne) {
    using Requirement = SentinelProcessCompletionRequirement;
    using State = SentinelProcessState;
    // One case: what the plan demands of the process, what state was observed, and the complete
    // verdict expected.
    struct Row {
        Requirement requirement;
        State state;
        EvaluatorStatus status;
        ObservationCode code;
        std::string summary;
    };
    const Requirement ended = Requirement::terminationObserved;
    const Requirement success = Requirement::successfulExit;
    // The requirement matters when a process ended without a known status: that satisfies an
    // observed termination but leaves a demand for success pending. Status 0 satisfies both
    // requirements. Any other status fails, as shown with 1 and -1, even where only the
    // termination was asked for.
    for (const Row& row : std::vector<Row>{
             {ended, State::running(), EvaluatorStatus::pending, ObservationCode::processStillRunning, "The process is still running."},
             {ended, State::unavailable(), EvaluatorStatus::failed, ObservationCode::processIdentityMismatch,
              "The process identity can no longer be verified."},
             {ended, State::exited(std::nullopt), EvaluatorStatus::satisfied, ObservationCode::processExited,
              "The process termination was observed; success was not verified."},
             {success, State::exited(std::nullopt), EvaluatorStatus::pending, ObservationCode::processExitStatusUnavailable,
              "The process exited, but a trusted success status was not available."},
             {success, State::exited(0), EvaluatorStatus::satisfied, ObservationCode::processExitedSuccessfully, "The process exited successfully."},
             {ended, State::exited(0), EvaluatorStatus::satisfied, ObservationCode::processExitedSuccessfully, "The process exited successfully."},
             {ended, State::exited(1), EvaluatorStatus::failed, ObservationCode::processExitedWithError, "The process exited with status 1."},
             {success, State::exited(-1), EvaluatorStatus::failed, ObservationCode::processExitedWithError, "The process exited with status -1."},
         }) {
        EXPECT_EQ(Evaluator::evaluateProcess(completionIdentity(row.requirement), observed(row.state)),
                  (SentinelObservationVerdict{row.status, row.code, row.summary}));
    }

    // The three observations below report exit status 0, which would satisfy the condition. The
    // failure can therefore come only from the identity, which is checked before the state.
    const SentinelObservationVerdict mismatch{EvaluatorStatus::failed, ObservationCode::processIdentityMismatch,
                                              "The observed process no longer matches the authorized identity."};
    auto noStart = observed(State::exited(0));
    // A missing start time counts as a mismatch, because without it a process can't be told from a
    // later one with the same pid.
    noStart.startedAt.reset();
    auto otherExecutable = observed(State::exited(0));
    otherExecutable.executableURL = URL::fileURLWithPath("/usr/bin/other");
    // Same pid and executable, but started at 501 instead of 500: the system may hand a pid to a
    // new process once the old one is gone.
    auto reusedPid = observed(State::exited(0));
    reusedPid.startedAt = Date(501);
    for (const auto& observation : {noStart, otherExecutable, reusedPid}) {
        EXPECT_EQ(Evaluator::evaluateProcess(completionIdentity(Requirement::terminationObserved), observation), mismatch);
    }
}

TEST(SentinelObservationEvaluatorTests, AFileIsStableAfterTwoAgreeingReadsAQuietPeriodApart) {
    auto condition = [](std::optional<std::int64_t> size, std::optional<std::string> digest) {
        return SentinelFileCondition::make(kEvaluatorFile, 30, size, std::move(digest));
    };
    auto codeOf = [](const SentinelFileCondition& c, std::optional<SentinelFileSnapshot> previous,
                     std::optional<SentinelFileSnapshot> current) { return Evaluator::evaluateFile(c, previous, current); };
    const auto plain = condition(std::nullopt, std::nullopt);

    // Without an earlier read there is nothing to agree with, so even a good read gets this code.
    // A directory or another path gets it despite a valid earlier read.
    EXPECT_EQ(codeOf(plain, std::nullopt, read(30, 5)).code, ObservationCode::fileMissing);
    auto directory = read(30, 5);
    directory.isRegularFile = false;
    EXPECT_EQ(codeOf(plain, read(0, 5), directory).code, ObservationCode::fileMissing);
    auto elsewhere = read(30, 5);
    elsewhere.fileURL = URL::fileURLWithPath("/tmp/other.mov");
    EXPECT_EQ(codeOf(plain, read(0, 5), elsewhere).code, ObservationCode::fileMissing);

    // The quiet period is a lower bound that includes its end: 29.9 is too short and exactly 30 is
    // enough. A size that went from 5 to 6 counts as a change although the time has passed.
    EXPECT_EQ(codeOf(plain, read(0, 5), read(29.9, 5)).code, ObservationCode::fileChanged);
    EXPECT_EQ(codeOf(plain, read(0, 5), read(30, 6)).code, ObservationCode::fileChanged);
    EXPECT_EQ(codeOf(plain, read(0, 5), read(30, 5)),
              (SentinelObservationVerdict{EvaluatorStatus::satisfied, ObservationCode::fileStable, "The file is stable and verified."}));

    // The expected size is judged only once the reads agree.
    EXPECT_EQ(codeOf(condition(10, std::nullopt), read(0, 12), read(20, 12)).code, ObservationCode::fileChanged);
    EXPECT_EQ(codeOf(condition(10, std::nullopt), read(0, 12), read(30, 12)).summary, "The file size does not match.");

    const std::string digest(64, 'a');
    // A missing digest and a wrong one are told apart: the first asks for a hash, the second
    // reports a mismatch.
    EXPECT_EQ(codeOf(condition(std::nullopt, digest), read(0, 5), read(30, 5)).code, ObservationCode::fileHashRequired);
    // Hex digits compare without regard to case. The earlier read carries no digest here, which
    // doesn't stop the two reads from agreeing.
    EXPECT_EQ(codeOf(condition(std::nullopt, std::string(64, 'A')), read(0, 5), read(30, 5, digest)).code, ObservationCode::fileStable);
    EXPECT_EQ(codeOf(condition(std::nullopt, digest), read(0, 5), read(30, 5, std::string(64, 'b'))).summary,
              "The SHA-256 digest does not match.");
}

TEST(SentinelObservationEvaluatorTests, ATransferIsJudgedItemByItemFromOneSnapshot) {
    const URL destination = URL::fileURLWithPath("/Volumes/Backup/day");
    // The first item demands a size and a digest, the second only a size, so both ways of
    // verifying an item are covered.
    SentinelTransferCondition condition{
        destination,
        {SentinelTransferItem{"a.mov", 10, std::string(64, 'a')}, SentinelTransferItem{"sub/b.txt", 3, std::nullopt}},
        false};
    auto entry = [&](const std::string& path, std::int64_t size, std::optional<std::string> digest) {
        return SentinelFileSnapshot{destination.appendingPath(path), Date(50), size, Date(40), std::move(digest), true};
    };
    // A snapshot that should pass despite distractions: an extra file that no item lists, a digest
    // in the other case, and error messages that don't count while the condition doesn't ask about
    // them. The cases below start from copies of it and break one thing at a time, except where
    // the order of items is tested.
    SentinelTransferSnapshot complete{Date(50),
                                      {{"a.mov", entry("a.mov", 10, std::string(64, 'A'))},
                                       {"sub/b.txt", entry("sub/b.txt", 3, std::nullopt)},
                                       {"extra", entry("extra", 1, std::nullopt)}},
                                      false,
                                      {"ignored", "also ignored"}};
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, complete),
              (SentinelObservationVerdict{EvaluatorStatus::satisfied, ObservationCode::transferComplete, "Every transfer item is verified."}));

    // The first failing item decides.
    auto snapshot = complete;
    // Both items are faulty here: the first lacks its digest and the second is absent. The summary
    // speaks of hashes, so the items are judged in the order of the condition.
    snapshot.filesByRelativePath["a.mov"].sha256.reset();
    snapshot.filesByRelativePath.erase("sub/b.txt");
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot).summary, "Transfer hashes are pending.");
    snapshot = complete;
    // Two of three bytes have arrived, which is taken as a transfer under way and not as a wrong
    // file.
    snapshot.filesByRelativePath["sub/b.txt"].byteCount = 2;
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot).code, ObservationCode::transferIncomplete);
    snapshot = complete;
    // The entry sits under the right relative path but its URL points elsewhere. The URL must be
    // the destination plus the item's path, so the key alone doesn't prove that the file arrived.
    snapshot.filesByRelativePath["sub/b.txt"].fileURL = destination.appendingPath("b.txt");
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot).code, ObservationCode::transferIncomplete);
    snapshot = complete;
    snapshot.filesByRelativePath["a.mov"].sha256 = std::string(64, 'c');
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot).summary, "A transferred file hash does not match.");
    // Larger than its item: still arriving without a digest, the wrong file once it carries one.
    snapshot = complete;
    snapshot.filesByRelativePath["a.mov"] = entry("a.mov", 11, std::nullopt);
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot).code, ObservationCode::transferIncomplete);
    snapshot.filesByRelativePath["a.mov"].sha256 = std::string(64, 'c');
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, snapshot),
              (SentinelObservationVerdict{EvaluatorStatus::failed, ObservationCode::fileMetadataMismatch,
                                          "The file size does not match."}));

    // The snapshot still lists two errors, but the source can't report errors reliably, and that
    // is checked first. Once reporting is available the listed errors count, and with the list
    // emptied the transfer is complete. An empty list is thus meaningful only together with the
    // flag.
    condition.requireNoReportedErrors = true;
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, complete).code, ObservationCode::transferErrorStatusUnavailable);
    complete.errorReportingAvailable = true;
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, complete).code, ObservationCode::transferReportedError);
    complete.reportedErrors.clear();
    EXPECT_EQ(Evaluator::evaluateTransfer(condition, complete).code, ObservationCode::transferComplete);
}

// The two ways to miss differ in weight. A wrong value from the right source stays pending, since
// the right one may still follow, while a wrong connector or name fails at once. Both comparisons
// respect case: "done" is not "Done", and "Render" is not "render".
TEST(SentinelObservationEvaluatorTests, ASignalMustComeFromItsSourceWithTheExactValue) {
    SentinelExternalSignal signal{"com.mervadon.zolvat.shortcut", "render", "Done"};
    auto judge = [&](std::string connector, std::string name, std::string value) {
        return Evaluator::evaluateExternalSignal(signal, {std::move(connector), std::move(name), std::move(value), Date(5)});
    };
    EXPECT_EQ(judge("com.mervadon.zolvat.shortcut", "render", "Done").code, ObservationCode::externalSignalMatched);
    EXPECT_EQ(judge("com.mervadon.zolvat.shortcut", "render", "done"),
              (SentinelObservationVerdict{EvaluatorStatus::pending, ObservationCode::externalSignalMismatch,
                                          "The expected signal value has not been received."}));
    EXPECT_EQ(judge("other", "render", "Done").status, EvaluatorStatus::failed);
    EXPECT_EQ(judge("com.mervadon.zolvat.shortcut", "Render", "Done").summary,
              "The signal source does not match the authorized identity.");
}

TEST(SentinelObservationEvaluatorTests, AVerdictBecomesEvidenceWithItsCodeName) {
    SentinelObservationVerdict verdict{EvaluatorStatus::pending, ObservationCode::fileHashRequired, "SHA-256 verification is pending."};
    UUID clause = UUID::random();
    // The clause, the time and the source come from the caller; the code is stored as the name of
    // its enumerator, which is what the stored evidence shows.
    SentinelEvidence evidence = verdict.evidence(clause, Date(7), "sentinel.file.filesystem");
    EXPECT_EQ(evidence.conditionID, clause);
    EXPECT_EQ(evidence.observedAt, Date(7));
    EXPECT_EQ(evidence.code, "fileHashRequired");
    EXPECT_EQ(evidence.summary, verdict.summary);
    // Every conversion makes a new identifier, so evidence made twice from one verdict is not
    // equal.
    EXPECT_NE(verdict.evidence(clause, Date(7), "x").id, evidence.id);
}

}  // namespace
}  // namespace zolvat
