/*
 * Checks the policy that finds out how a machine's fan keys are shaped when no profile is given:
 * which spelling of the mode key answers and whether a force-test key exists. discover() takes two
 * reads of each key within a window and returns a report marked as read-only, or throws a case for
 * the fault. twoFanEvidence() gives evidence that passes, and the fault table alters copies of it.
 * The last test checks that decoding refuses reports that claim more than reading or contradict
 * themselves.
 */
#include "core/fan/FanRecoveryShapeDiscoveryReport.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/fan/FanGuardianFixtures.hpp"
#include "tests/core/fan/SMCReadFixtures.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using ShapeDiscoveryCase = FanRecoveryShapeDiscoveryError::Case;

// Two automatic fans answering the upper-case mode key, and "Ftst" read 1 and 1.
FanRecoveryShapeDiscoveryEvidence twoFanEvidence() {
    // The maps and the force-test probe start empty and are filled below. The "7" is the helper's
    // build, which ends up in the report.
    FanRecoveryShapeDiscoveryEvidence evidence{"Mac16,6", "25E100", "7", bytePair("FNum", 2, 2), {}, {}, {}, {}};
    for (std::int64_t fan : {0, 1}) {
        const std::string index = std::to_string(fan);
        evidence.uppercaseModeProbesByFan[fan] = bytePair("F" + index + "Md", 0, 0);
        // Both spellings need an entry for each fan. An empty one says that the key was probed and
        // didn't answer, which is what lets the policy decide for the other spelling.
        evidence.lowercaseModeProbesByFan[fan] = std::nullopt;
        evidence.targetReadingsByFan[fan] = floatPair("F" + index + "Tg", 1800, 1800);
    }
    evidence.forceTestProbe = bytePair("Ftst", 1, 1);
    return evidence;
}

// Gives the thrown case, with 2 s as the window for the whole set of readings.
std::optional<ShapeDiscoveryCase> shapeDiscoveryRefusal(const FanRecoveryShapeDiscoveryEvidence& evidence) {
    return testing::thrownCase<FanRecoveryShapeDiscoveryError>([&] {
        FanRecoveryShapeDiscoveryPolicy::discover(evidence, 2);
    });
}

TEST(FanRecoveryShapeDiscoveryReportTests, DiscoveryWritesAReadOnlyReport) {
    auto report = FanRecoveryShapeDiscoveryPolicy::discover(twoFanEvidence(), 2);
    // The report is dated by the later pass, start + 0.5. The fixture is made for another helper
    // build, so that field is set before the two are compared.
    auto expected = readOnlyReport(kReadStart + 0.5);
    expected.helperBuild = "7";
    EXPECT_EQ(report, expected);
    EXPECT_TRUE(report.isValidReadOnlyReport());
    EXPECT_EQ(decodeJSON<FanRecoveryShapeDiscoveryReport>(encodeJSON(report)), report);

    auto lower = twoFanEvidence();
    // The swap leaves the upper-case map with two empty entries, so that spelling no longer
    // answers. The lower-case map then holds readings still named "F0Md" and "F1Md", which the
    // next two lines replace with properly spelt keys.
    std::swap(lower.uppercaseModeProbesByFan, lower.lowercaseModeProbesByFan);
    // Fan 1 reads as manual in both passes. Discovery goes on and records it in the report; a
    // campaign built from such a report would be refused.
    lower.lowercaseModeProbesByFan[1] = bytePair("F1md", 1, 1);
    lower.lowercaseModeProbesByFan[0] = bytePair("F0md", 0, 0);
    // Without an answer the behavior becomes absent and the data type is left out; the two have to
    // agree.
    lower.forceTestProbe.reset();
    auto lowerReport = FanRecoveryShapeDiscoveryPolicy::discover(lower, 2);
    EXPECT_EQ(lowerReport.modeKeyVariant, FanModeKeyVariant::lowercaseM);
    EXPECT_EQ(lowerReport.forceTestBehavior, FanForceTestBehavior::absent);
    EXPECT_EQ(lowerReport.forceTestDataType, std::nullopt);
    EXPECT_TRUE(lowerReport.manualModeObserved);

    const auto text = FanRecoveryShapeDiscoveryReportEncoder::encode(report);
    // The date is written as a quoted string, not as a number, with spaces around the colon.
    EXPECT_NE(text.find("\"generatedAt\" : \""), std::string::npos);
    // The keys come out in alphabetical order, so equal reports give equal text.
    EXPECT_LT(text.find("canAuthorizeControl"), text.find("schemaVersion"));
}

TEST(FanRecoveryShapeDiscoveryReportTests, EachFaultHasItsCase) {
    using Change = std::function<void(FanRecoveryShapeDiscoveryEvidence&)>;
    struct Row {
        const char* name;
        Change change;
        ShapeDiscoveryCase expected;
    };
    // From one to eight fans are possible: 0 and 9 are refused although both reads agree. The
    // target map must hold exactly the counted fans, so an entry for fan 2 is one too many. A
    // spelling counts just when it answers for each fan; with fan 1 silent, neither spelling is
    // complete. A force-test value of 2, or one that changes from 0 to 1, gets the force-test case
    // rather than the general one for implausible values.
    const std::vector<Row> rows{
        {"model with a space", [](auto& e) { e.modelIdentifier = "Mac 16,6"; }, ShapeDiscoveryCase::invalidIdentity},
        {"model with a slash", [](auto& e) { e.modelIdentifier = "Mac16/6"; }, ShapeDiscoveryCase::invalidIdentity},
        {"empty build", [](auto& e) { e.operatingSystemBuild = ""; }, ShapeDiscoveryCase::invalidIdentity},
        {"no fans", [](auto& e) { e.countReadings = bytePair("FNum", 0, 0); }, ShapeDiscoveryCase::invalidFanCount},
        {"nine fans", [](auto& e) { e.countReadings = bytePair("FNum", 9, 9); }, ShapeDiscoveryCase::invalidFanCount},
        {"count changes", [](auto& e) { e.countReadings = bytePair("FNum", 2, 3); }, ShapeDiscoveryCase::invalidFanCount},
        {"extra target", [](auto& e) { e.targetReadingsByFan[2] = floatPair("F2Tg", 1, 1); }, ShapeDiscoveryCase::incompleteFanSet},
        {"fan 1 without upper-case key", [](auto& e) { e.uppercaseModeProbesByFan[1] = std::nullopt; },
         ShapeDiscoveryCase::ambiguousModeVariant},
        {"both spellings answer",
         [](auto& e) {
             // Both spellings now answer for both fans, so the evidence can't tell which to use,
             // and the policy doesn't pick one.
             e.lowercaseModeProbesByFan[0] = bytePair("F0md", 0, 0);
             e.lowercaseModeProbesByFan[1] = bytePair("F1md", 0, 0);
         },
         ShapeDiscoveryCase::ambiguousModeVariant},
        {"neither spelling answers",
         [](auto& e) {
             // The lower-case entries are empty already, so after this no spelling is left.
             e.uppercaseModeProbesByFan[0] = std::nullopt;
             e.uppercaseModeProbesByFan[1] = std::nullopt;
         },
         ShapeDiscoveryCase::ambiguousModeVariant},
        {"mode 2", [](auto& e) { e.uppercaseModeProbesByFan[0] = bytePair("F0Md", 2, 2); }, ShapeDiscoveryCase::implausibleValue},
        {"target 20001", [](auto& e) { e.targetReadingsByFan[0] = floatPair("F0Tg", 20001, 20001); },
         ShapeDiscoveryCase::implausibleValue},
        {"three target reads",
         [](auto& e) { e.targetReadingsByFan[0].push_back(floatRead("F0Tg", 1, kReadStart + 1)); },
         ShapeDiscoveryCase::insufficientReads},
        {"force test 2", [](auto& e) { e.forceTestProbe = bytePair("Ftst", 2, 2); }, ShapeDiscoveryCase::forceTestMismatch},
        {"force test changes", [](auto& e) { e.forceTestProbe = bytePair("Ftst", 0, 1); }, ShapeDiscoveryCase::forceTestMismatch},
        {"reads span 2.5 s",
         [](auto& e) {
             // The two reads are 0.5 s apart, which is fine for a pair. The refusal comes from the
             // whole set, which now runs 2.5 s from the first reading against a window of 2.
             e.forceTestProbe = std::vector<SMCRawReading>{byteRead("Ftst", 1, kReadStart + 2),
                                                           byteRead("Ftst", 1, kReadStart + 2.5)};
         },
         ShapeDiscoveryCase::invalidCadence},
    };
    for (const auto& row : rows) {
        // Starts each row from good evidence, so an earlier fault can't be the one reported.
        auto evidence = twoFanEvidence();
        row.change(evidence);
        EXPECT_EQ(shapeDiscoveryRefusal(evidence), row.expected) << row.name;
    }
}

TEST(FanRecoveryShapeDiscoveryReportTests, DecodingRefusesReportsThatCouldAuthorize) {
    const auto report = FanRecoveryShapeDiscoveryPolicy::discover(twoFanEvidence(), 2);
    using Change = std::function<void(FanRecoveryShapeDiscoveryReport&)>;
    // Two of the changes claim control or writing, two alter the fixed pass count and schema
    // version. The last two break the link between force-test behavior and data type, from either
    // side: a behavior without its type, and a type kept although the key is said to be absent.
    for (const Change& change : std::vector<Change>{
             [](auto& r) { r.canAuthorizeControl = true; }, [](auto& r) { r.writesPerformed = true; },
             [](auto& r) { r.readPassCount = 3; }, [](auto& r) { r.schemaVersion = 2; },
             [](auto& r) { r.forceTestDataType.reset(); },
             [](auto& r) { r.forceTestBehavior = FanForceTestBehavior::absent; }}) {
        auto altered = report;
        change(altered);
        try {
            // Encoding doesn't stop the altered report, so the refusal has to come from decoding,
            // whatever the text claims.
            decodeJSON<FanRecoveryShapeDiscoveryReport>(encodeJSON(altered));
            ADD_FAILURE() << encodeJSON(altered);
        } catch (const DecodingError& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid read-only fan recovery shape report"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zolvat
