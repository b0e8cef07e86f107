/*
 * Checks how a fan restoration plan becomes SMC writes, from the list of mutations through the
 * write gate to the executor. The executor reads each key's metadata, writes the planned zero
 * byte, and reads the fan modes back after the last write. The fake SMC logs these steps and
 * passes each write through its own gate, so the tests can see both the order and the point at
 * which a run stopped.
 */
#include "core/fan/FanAutomaticRestorationExecutor.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/core/fan/FanRestorationFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using RestorationExecutorStrategy = FanAutomaticRestorationStrategy;
using WriteGateCase = FanAutomaticRestorationWriteGateError::Case;
using ExecutionCase = FanAutomaticRestorationExecutionError::Case;

// Collects the keys in write order and checks on the way that each payload is a single zero byte.
// An invalid plan has no mutations, so value() would throw.
std::vector<std::string> keysOf(const FanAutomaticRestorationPlan& plan) {
    std::vector<std::string> keys;
    const auto mutations = plan.mutations().value();
    for (const auto& mutation : mutations) {
        EXPECT_EQ(mutation.bytes, Bytes{0x00});
        keys.push_back(mutation.key);
    }
    return keys;
}

TEST(FanAutomaticRestorationExecutorTests, MutationsFollowTheStrategy) {
    auto plan = threeFanPlan();
    EXPECT_EQ(keysOf(plan), (std::vector<std::string>{"F0Md", "F1Md", "F2Md"}));
    EXPECT_EQ(plan.mutations()->front().expectedDataType, "ui8 ");

    // The same plan is altered step by step from here on, so later expectations build on these
    // settings.
    plan.fanCount = 2;
    plan.modeKeyVariant = FanModeKeyVariant::lowercaseM;
    plan.strategy = RestorationExecutorStrategy::forceTestZeroThenPerFanModeZero;
    plan.forceTestDataType = "flag";
    // The force-test key comes before the per-fan keys, and the lowercase variant turns "Md" into
    // "md".
    EXPECT_EQ(keysOf(plan), (std::vector<std::string>{"Ftst", "F0md", "F1md"}));
    EXPECT_EQ(plan.mutations()->front().expectedDataType, "flag");

    plan.strategy = RestorationExecutorStrategy::forceTestZero;
    // Five fans make no difference here: this strategy writes just the one force-test key.
    plan.fanCount = 5;
    EXPECT_EQ(keysOf(plan), (std::vector<std::string>{"Ftst"}));

    plan.schemaVersion = 2;
    // An unsupported schema gives an empty optional instead of a partial list.
    EXPECT_EQ(plan.mutations(), std::nullopt);
}

// Returns the case of the gate's error, or nothing when authorize accepts the write.
std::optional<WriteGateCase> gateRefusal(const FanAutomaticRestorationWriteGate& gate, std::string key,
                                    std::string type, std::int64_t size, Bytes bytes) {
    return testing::thrownCase<FanAutomaticRestorationWriteGateError>([&] {
        gate.authorize(key, type, size, bytes);
    });
}

TEST(FanAutomaticRestorationExecutorTests, WriteGateLetsOnlyThePlannedBytesThrough) {
    FanAutomaticRestorationWriteGate gate(threeFanPlan());
    EXPECT_TRUE(gate.allowsKey("F2Md"));
    EXPECT_FALSE(gate.allowsKey("F3Md"));
    EXPECT_EQ(gateRefusal(gate, "F1Md", "ui8 ", 1, {0x00}), std::nullopt);
    // Fans are numbered from 0, so a three-fan plan ends at F2Md and F3Md is unknown.
    EXPECT_EQ(gateRefusal(gate, "F3Md", "ui8 ", 1, {0x00}), WriteGateCase::unknownKey);
    // Each refusal from here on changes one argument of the accepted call: the type's letter case,
    // the size, the byte's value, then the number of bytes.
    EXPECT_EQ(gateRefusal(gate, "F1Md", "UI8 ", 1, {0x00}), WriteGateCase::metadataMismatch);
    EXPECT_EQ(gateRefusal(gate, "F1Md", "ui8 ", 2, {0x00}), WriteGateCase::metadataMismatch);
    EXPECT_EQ(gateRefusal(gate, "F1Md", "ui8 ", 1, {0x01}), WriteGateCase::payloadMismatch);
    EXPECT_EQ(gateRefusal(gate, "F1Md", "ui8 ", 1, {0x00, 0x00}), WriteGateCase::payloadMismatch);

    auto invalid = threeFanPlan();
    invalid.fanCount = 0;
    try {
        // The constructor itself must throw, so no gate can exist for a plan without fans.
        FanAutomaticRestorationWriteGate refused(invalid);
        ADD_FAILURE() << "gate built from an invalid plan";
    } catch (const FanAutomaticRestorationWriteGateError& error) {
        EXPECT_EQ(error.kind(), WriteGateCase::invalidPlan);
    }
}

// A simulated SMC behind the channel: every write goes through the plan's gate.
struct FakeSMC {
    FanAutomaticRestorationWriteGate gate{threeFanPlan()};
    std::map<std::string, FanAutomaticRestorationKeyMetadata> metadata{
        {"F0Md", {"ui8 ", 1}}, {"F1Md", {"ui8 ", 1}}, {"F2Md", {"ui8 ", 1}}};
    std::vector<std::string> log;
    // Stamped 99, one second before the executor's clock of 100, with the three fans in order and
    // none manual.
    FanRecoveryModeEvidence readBack{{0, 1, 2}, {}, Date(99)};
    bool readFails = false;

    FanAutomaticRestorationChannel channel() {
        return {[this](const std::string& key) {
                    // Logged before the lookup, so a missing key still leaves its "meta" line when
                    // at() throws.
                    log.push_back("meta " + key);
                    return metadata.at(key);
                },
                [this](const std::string& key, const Bytes& bytes) {
                    const auto& reported = metadata.at(key);
                    // The gate runs before the log line, so "write" appears only for writes it
                    // accepted.
                    gate.authorize(key, reported.dataType, reported.dataSize, bytes);
                    log.push_back("write " + key);
                },
                [this] {
                    log.push_back("read");
                    if (readFails) throw std::runtime_error("SMC read failed");
                    return readBack;
                }};
    }
};

// Runs the executor with the clock fixed at 100 and returns the error case, or nothing on success.
// The evidence comparison inside is reached only when execute does not throw.
std::optional<ExecutionCase> executionFailure(FakeSMC& smc, Seconds maximumAge = Seconds(5)) {
    FanAutomaticRestorationBackend backend{admittedPlan(), smc.channel()};
    return testing::thrownCase<FanAutomaticRestorationExecutionError>([&] {
        auto evidence = FanAutomaticRestorationExecutor::execute(backend, [] { return Date(100); }, maximumAge);
        EXPECT_EQ(evidence, smc.readBack);
    });
}

TEST(FanAutomaticRestorationExecutorTests, WritesInOrderThenVerifiesAFreshReadBack) {
    FakeSMC smc;
    EXPECT_EQ(executionFailure(smc), std::nullopt);
    // Metadata is read just before each write, not for the whole plan up front, and the single
    // read-back comes last.
    EXPECT_EQ(smc.log, (std::vector<std::string>{"meta F0Md", "write F0Md", "meta F1Md", "write F1Md", "meta F2Md",
                                                 "write F2Md", "read"}));

    struct Row {
        FanRecoveryModeEvidence readBack;
        double maximumAge;
    };
    // The age is 100 minus the stamp, so 94 gives 6, over the limit of 5, and 101 gives -1. The
    // fan lists must match exactly, order included.
    const std::vector<Row> mismatches{
        {{{0, 1, 2}, {}, Date(94)}, 5},     // six seconds old
        {{{0, 1, 2}, {}, Date(101)}, 5},    // from the future
        {{{0, 1, 2}, {1}, Date(99)}, 5},    // a fan still manual
        {{{2, 1, 0}, {}, Date(99)}, 5},     // fans out of order
        {{{0, 1}, {}, Date(99)}, 5},        // a fan missing
        {{{0, 1, 2}, {}, Date(100)}, 0},    // no age is young enough
    };
    for (const auto& row : mismatches) {
        FakeSMC mismatched;
        mismatched.readBack = row.readBack;
        EXPECT_EQ(executionFailure(mismatched, Seconds(row.maximumAge)), ExecutionCase::modeEvidenceMismatch);
        // Three metadata reads, three writes and one read-back make seven.
        EXPECT_EQ(mismatched.log.size(), 7u);  // every write was made first
    }
}

TEST(FanAutomaticRestorationExecutorTests, StopsAtTheFirstFailingStep) {
    FakeSMC noMetadata;
    noMetadata.metadata.erase("F1Md");
    EXPECT_EQ(executionFailure(noMetadata), ExecutionCase::metadataUnavailable);
    // F0Md was already written when the lookup of F1Md failed. The log shows no further step, not
    // even the read-back.
    EXPECT_EQ(noMetadata.log, (std::vector<std::string>{"meta F0Md", "write F0Md", "meta F1Md"}));

    FakeSMC wideKey;
    // The executor compares the reported size with the plan itself, so it stops before the
    // channel's write is called.
    wideKey.metadata["F0Md"].dataSize = 2;
    EXPECT_EQ(executionFailure(wideKey), ExecutionCase::metadataMismatch);
    EXPECT_EQ(wideKey.log, (std::vector<std::string>{"meta F0Md"}));

    FakeSMC gateRefuses;  // the channel's own gate refuses what the executor checked: a mutation failure
    // This gate expects "ui16" while the fake reports "ui8 ". The executor's own check passes
    // against its admitted plan, then the gate throws inside the write callback.
    gateRefuses.gate = FanAutomaticRestorationWriteGate([] {
        auto plan = threeFanPlan();
        plan.modeDataType = "ui16";
        return plan;
    }());
    EXPECT_EQ(executionFailure(gateRefuses), ExecutionCase::mutationFailed);

    FakeSMC unreadable;
    // The writes have gone through by then; only the evidence is lost, which is reported apart
    // from evidence that does not match.
    unreadable.readFails = true;
    EXPECT_EQ(executionFailure(unreadable), ExecutionCase::modeEvidenceUnavailable);
}

}  // namespace
}  // namespace zolvat
