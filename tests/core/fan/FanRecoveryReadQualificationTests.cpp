/*
 * Checks the policy that turns repeated raw fan readings into a qualified read, or throws an error
 * with a case for what didn't fit. mac16Evidence() builds readings that qualify, and the tests
 * alter copies of it. The policy compares the readings with the research catalog's profile for the
 * model: fan count, spelling of the mode key and presence of the force-test key. It also checks
 * keys, types, values and timing. readQualificationRefusal() turns the thrown case into an
 * optional, so accepted and refused rows can share one table.
 */
#include "core/fan/FanRecoveryReadQualification.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "tests/core/fan/SMCReadFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using ReadQualificationCase = FanRecoveryReadQualificationError::Case;

using namespace testing_fan;
const Date kReadQualificationStart = kReadStart;

// A "Mac16,6" read in two passes 0.5 s apart: two automatic fans and the force-test key at 0.
FanRecoveryReadProbeEvidence mac16Evidence() {
    FanRecoveryReadProbeEvidence evidence;
    evidence.modelIdentifier = "Mac16,6";
    evidence.countReadings = bytePair("FNum", 2, 2);
    for (std::int64_t fan : {0, 1}) {
        // The fan number is part of the key, giving "F0Md" and "F1Md". A reading filed under
        // another fan is found out by its key.
        const std::string index = std::to_string(fan);
        evidence.modeReadingsByFan[fan] = bytePair("F" + index + "Md", 0, 0);
        // The entry is present but empty, which records that the other spelling was probed and
        // gave no answer. If it holds readings, the spelling is refused as the wrong variant.
        evidence.alternateModeKeyProbesByFan[fan] = std::nullopt;
        evidence.targetReadingsByFan[fan] = {floatRead("F" + index + "Tg", 1800, kReadQualificationStart),
                                             floatRead("F" + index + "Tg", 1800, kReadQualificationStart + 0.5)};
    }
    evidence.forceTestProbe = bytePair("Ftst", 0, 0);
    return evidence;
}

// Returns nothing when qualify() accepts the evidence. The 2 is the window in seconds that the
// readings must fit into.
std::optional<ReadQualificationCase> readQualificationRefusal(const FanRecoveryReadProbeEvidence& evidence) {
    return testing::thrownCase<FanRecoveryReadQualificationError>([&] {
        FanRecoveryReadQualificationPolicy::qualify(evidence, 2);
    });
}

TEST(FanRecoveryReadQualificationTests, MatchingReadsQualify) {
    auto qualification = FanRecoveryReadQualificationPolicy::qualify(mac16Evidence(), 2);
    EXPECT_EQ(qualification.modelIdentifier, "Mac16,6");
    EXPECT_EQ(qualification.fanCount, 2);
    // The digest comes from the catalog's profile for this model, not from the readings.
    EXPECT_EQ(qualification.researchCandidateDigest, FanRecoveryResearchCatalog::profile("Mac16,6")->digest());
    // The evidence is dated by the later pass, start + 0.5, and so is the qualification. Admission
    // later depends on these two times being equal.
    EXPECT_EQ(qualification.modeEvidence, (FanRecoveryModeEvidence{{0, 1}, {}, kReadQualificationStart + 0.5}));
    EXPECT_EQ(qualification.observedAt, kReadQualificationStart + 0.5);

    auto manual = mac16Evidence();
    // Mode 1 in both passes marks the fan as manual. The read still qualifies; the fan is listed
    // in the evidence.
    manual.modeReadingsByFan[1] = bytePair("F1Md", 1, 1);
    EXPECT_EQ(FanRecoveryReadQualificationPolicy::qualify(manual, 2).modeEvidence.manualFanIndices,
              std::vector<std::int64_t>{1});
    // Two reads of a key must be at least 0.25 s apart, so a window of 0.2 s could never hold
    // them. That is an error in the argument, reported as std::invalid_argument and not as a case
    // of the evidence.
    EXPECT_THROW(FanRecoveryReadQualificationPolicy::qualify(mac16Evidence(), 0.2), std::invalid_argument);
}

TEST(FanRecoveryReadQualificationTests, EachMismatchHasItsReason) {
    using Change = std::function<void(FanRecoveryReadProbeEvidence&)>;
    struct Row {
        const char* name;
        Change change;
        std::optional<ReadQualificationCase> expected;
    };
    // Three agreeing counts of fans are refused too, because the catalog gives this model two.
    // Mode values must be equal in both passes; 0, 1 and 3 are accepted and 2 is not. Each key
    // needs exactly two reads, so one and three are both refused.
    const std::vector<Row> rows{
        {"unknown model", [](auto& e) { e.modelIdentifier = "Mac99,1"; }, ReadQualificationCase::unsupportedModel},
        {"three fans counted", [](auto& e) { e.countReadings = bytePair("FNum", 3, 3); }, ReadQualificationCase::invalidFanCount},
        {"count changes", [](auto& e) { e.countReadings = bytePair("FNum", 2, 3); }, ReadQualificationCase::invalidFanCount},
        {"extra fan", [](auto& e) { e.modeReadingsByFan[2] = bytePair("F2Md", 0, 0); }, ReadQualificationCase::incompleteFanSet},
        {"other spelling answers", [](auto& e) { e.alternateModeKeyProbesByFan[1] = bytePair("F1md", 0, 0); },
         ReadQualificationCase::incorrectModeKeyVariant},
        {"mode changes", [](auto& e) { e.modeReadingsByFan[1] = bytePair("F1Md", 0, 1); }, ReadQualificationCase::implausibleValue},
        {"mode 2", [](auto& e) { e.modeReadingsByFan[1] = bytePair("F1Md", 2, 2); }, ReadQualificationCase::implausibleValue},
        {"mode 3 is automatic", [](auto& e) { e.modeReadingsByFan[1] = bytePair("F1Md", 3, 3); }, std::nullopt},
        {"force test absent", [](auto& e) { e.forceTestProbe.reset(); }, ReadQualificationCase::forceTestMismatch},
        {"three reads", [](auto& e) { e.countReadings.push_back(byteRead("FNum", 2, kReadQualificationStart + 1)); },
         ReadQualificationCase::insufficientReads},
        {"one read", [](auto& e) { e.countReadings.pop_back(); }, ReadQualificationCase::insufficientReads},
        {"fan 0's target in fan 1's list", [](auto& e) { e.targetReadingsByFan[1] = e.targetReadingsByFan[0]; },
         ReadQualificationCase::keyMismatch},
        {"mode typed ui16",
         [](auto& e) {
             // Just the second read of fan 0 gets another type; its key, value and time stay as
             // they were. Checking the type of the first read alone would miss it.
             e.modeReadingsByFan[0][1] = byteRead("F0Md", 0, kReadQualificationStart + 0.5, "ui16");
         },
         ReadQualificationCase::typeMismatch},
        {"reads 0.2 s apart", [](auto& e) { e.countReadings[1].capturedAt = kReadQualificationStart + 0.2; }, ReadQualificationCase::invalidCadence},
        {"reads exactly 0.25 s apart", [](auto& e) { e.countReadings[1].capturedAt = kReadQualificationStart + 0.25; }, std::nullopt},
        {"reads exactly the window apart",
         [](auto& e) {
             // The shift puts the count reads at start + 0.5 and start + 1, and the next line
             // moves the first to start - 1. They are then 2 s apart with the other readings
             // between them, so a span equal to the window is accepted.
             for (auto& read : e.countReadings) read.capturedAt += 0.5;
             e.countReadings[0].capturedAt = kReadQualificationStart + 0.5 - 1.5;
         },
         std::nullopt},
        {"all reads span 2.1 s",
         [](auto& e) {
             // These two reads are a proper 0.5 s apart, but the whole set now runs from start to
             // start + 2.1. The window covers the readings of all keys together, not each pair by
             // itself.
             e.forceTestProbe = std::vector<SMCRawReading>{byteRead("Ftst", 0, kReadQualificationStart + 1.6),
                                                           byteRead("Ftst", 0, kReadQualificationStart + 2.1)};
         },
         ReadQualificationCase::invalidCadence},
        {"target -1",
         [](auto& e) { e.targetReadingsByFan[0] = {floatRead("F0Tg", -1, kReadQualificationStart), floatRead("F0Tg", -1, kReadQualificationStart + 0.5)}; },
         ReadQualificationCase::implausibleValue},
        {"target 20000.5",
         [](auto& e) {
             // Half a unit above the limit of 20000. The value can be held exactly as a float, so
             // rounding doesn't bring it back to the limit.
             e.targetReadingsByFan[0] = {floatRead("F0Tg", 20000.5f, kReadQualificationStart), floatRead("F0Tg", 20000.5f, kReadQualificationStart + 0.5)};
         },
         ReadQualificationCase::implausibleValue},
        {"target 20000",
         [](auto& e) {
             // Both ends of the range are accepted in one row. It also shows that the two target
             // reads may differ, unlike the two mode reads.
             e.targetReadingsByFan[0] = {floatRead("F0Tg", 20000, kReadQualificationStart), floatRead("F0Tg", 0, kReadQualificationStart + 0.5)};
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        // The evidence is rebuilt for each row, as the changes are made in place.
        auto evidence = mac16Evidence();
        row.change(evidence);
        EXPECT_EQ(readQualificationRefusal(evidence), row.expected) << row.name;
    }

    // A model without a force-test key must not answer one.
    auto mac17 = mac16Evidence();
    mac17.modelIdentifier = "Mac17,7";
    for (std::int64_t fan : {0, 1}) {
        // The catalog gives this model the lower-case spelling, so the mode keys are replaced
        // first. Otherwise the refusal could come from the keys and not from the force-test probe.
        mac17.modeReadingsByFan[fan] = bytePair("F" + std::to_string(fan) + "md", 0, 0);
    }
    EXPECT_EQ(readQualificationRefusal(mac17), ReadQualificationCase::forceTestMismatch);
    mac17.forceTestProbe.reset();
    EXPECT_EQ(readQualificationRefusal(mac17), std::nullopt);
}

}  // namespace
}  // namespace zolvat
