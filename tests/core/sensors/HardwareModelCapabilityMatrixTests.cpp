/*
 * Tests a table that states, for one Mac model and optional system build, what evidence backs each
 * hardware capability. The table is assessed from built-in catalogs, built directly from rows, or
 * decoded from JSON, and bad rows are refused on the last two ways as well. The refusal tests
 * start from rows of a good assessment and spoil one thing at a time, so the reported case points
 * at that change. Laboratory evidence counts only for the exact build and digest that the catalog
 * holds.
 */
#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

#include <gtest/gtest.h>

#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Matrix = HardwareModelCapabilityMatrix;
using Row = HardwareModelCapabilityEvidence;
using MatrixAdmission = HardwareModelAdmissionState;
using MatrixCase = HardwareModelCapabilityMatrixError::Case;
using MatrixCapability = HardwareCapability;

const Date kGenerated(800000000);

Matrix assess(std::string_view model, std::optional<std::string> build) {
    return Matrix::currentResearchAssessment(model, std::move(build), "7", FanRecoveryAuthorityCatalog::builtIn(),
                                             kGenerated);
}

// Returns a reference into the given matrix, so the matrix must outlive it; pass a named matrix if
// the row is kept. A missing capability throws and fails the test instead of returning a dummy
// row.
const Row& matrixRow(const Matrix& matrix, MatrixCapability capability) {
    for (const auto& r : matrix.rows) {
        if (r.capability == capability) return r;
    }
    throw std::logic_error("no row");
}

// Takes a callable so that the matrix is built inside thrownCase, where the exception can be
// caught.
std::optional<MatrixCase> matrixRefusal(const std::function<void()>& build) {
    return testing::thrownCase<HardwareModelCapabilityMatrixError>(build);
}

TEST(HardwareModelCapabilityMatrixTests, AssessesTheRunningMacFromTheCatalogs) {
    auto lab = ReadOnlyHardwareLaboratoryCatalog::production().evidence("Mac16,1", "26A5388g", "19");
    // The digest is read through lab further down, so the test must stop here if the catalog has
    // no entry.
    ASSERT_TRUE(lab);
    auto withLab = assess("Mac16,1", std::string("26A5388g"));
    EXPECT_EQ(matrixRow(withLab, MatrixCapability::numericTemperatures).admission, MatrixAdmission::repeatedReadObserved);
    EXPECT_EQ(matrixRow(withLab, MatrixCapability::numericTemperatures).expectedChannelCount, 20);
    EXPECT_EQ(matrixRow(withLab, MatrixCapability::fanTelemetry).expectedChannelCount, 1);
    EXPECT_EQ(matrixRow(withLab, MatrixCapability::fanTelemetry).campaignSHA256, lab->summarySHA256);
    // Repeated read evidence does not open control: the fan policy row keeps its own release gate.
    EXPECT_EQ(matrixRow(withLab, MatrixCapability::fanPolicy).releaseGate, HardwareModelReleaseGate::noRecoveryCandidate);

    // Without a build, or with one the laboratory catalog does not list, the evidence falls back
    // to the model. Temperatures keep their 20 channels with a weaker admission, and fan telemetry
    // must be probed live.
    for (auto build : {std::optional<std::string>(), std::optional<std::string>("25A1")}) {
        auto matrix = assess("Mac16,1", build);
        EXPECT_EQ(matrixRow(matrix, MatrixCapability::numericTemperatures).admission, MatrixAdmission::exactModelReadAllowlisted);
        EXPECT_EQ(matrixRow(matrix, MatrixCapability::numericTemperatures).expectedChannelCount, 20);
        EXPECT_EQ(matrixRow(matrix, MatrixCapability::fanTelemetry).admission, MatrixAdmission::liveProbeRequired);
    }

    auto research = assess("Mac16,6", std::nullopt);
    EXPECT_EQ(matrixRow(research, MatrixCapability::fanPolicy).admission, MatrixAdmission::researchCandidate);
    EXPECT_EQ(matrixRow(research, MatrixCapability::fanPolicy).expectedChannelCount, 2);
    auto unknown = assess("Mac99,9", std::nullopt);
    EXPECT_EQ(matrixRow(unknown, MatrixCapability::numericTemperatures).admission, MatrixAdmission::unavailable);
    // An unknown model has no channel count at all, which is different from a count of 0.
    EXPECT_FALSE(matrixRow(unknown, MatrixCapability::numericTemperatures).expectedChannelCount);
    EXPECT_EQ(matrixRow(unknown, MatrixCapability::fanPolicy).admission, MatrixAdmission::unavailable);

    // The rows come in alphabetical order of capability name. Comparing the whole list also proves
    // that each capability appears exactly once, even for a model about which nothing is known.
    std::vector<MatrixCapability> order;
    for (const auto& r : unknown.rows) order.push_back(r.capability);
    EXPECT_EQ(order, (std::vector<MatrixCapability>{MatrixCapability::displayBrightness, MatrixCapability::fanPolicy, MatrixCapability::fanTelemetry, MatrixCapability::numericTemperatures,
                                     MatrixCapability::privilegedPowerSamples}));
}

TEST(HardwareModelCapabilityMatrixTests, RefusesInTheOrderOfItsChecks) {
    // Assessed without a build, so these rows hold no laboratory evidence and stay acceptable
    // whether or not a build is passed to make.
    const auto rows = assess("Mac16,1", std::nullopt).rows;
    auto make = [&](std::string model, std::optional<std::string> build, std::vector<Row> r) {
        // Captures by value because the closure runs later, when the arguments of the outer call
        // no longer exist.
        return [=] { Matrix::make(kGenerated, model, build, r); };
    };
    // Edits a copy of the good rows, leaving the other capabilities untouched.
    auto changed = [&](MatrixCapability capability, const std::function<void(Row&)>& change) {
        auto copy = rows;
        for (auto& r : copy) {
            if (r.capability == capability) change(r);
        }
        return copy;
    };
    auto fewer = rows;
    fewer.pop_back();
    // Still five rows, but one capability is doubled and another is lost, so counting rows would
    // not catch it.
    auto twice = rows;
    twice[0] = twice[1];
    auto more = rows;
    more.push_back(rows[0]);
    struct Refusal {
        std::function<void()> build;
        MatrixCase expected;
    };
    // The second entry has a bad model and no rows, and the model is what gets reported, so
    // identifiers are checked before the capability set. The three changes to the temperatures row
    // alter the end of its source revision, the start of it, and the channel count, and each is
    // enough to contradict the evidence.
    const Refusal cases[] = {
        {make(std::string(33, 'M'), std::nullopt, rows), MatrixCase::invalidModelIdentifier},
        {make("Mac16 1", std::nullopt, {}), MatrixCase::invalidModelIdentifier},
        {make("Mac16,1", std::string("26A 5"), rows), MatrixCase::invalidOperatingSystemBuild},
        {make("Mac16,1", std::nullopt, fewer), MatrixCase::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, twice), MatrixCase::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, more), MatrixCase::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, changed(MatrixCapability::numericTemperatures, [](Row& r) { r.sourceRevision->back() = '0'; })),
         MatrixCase::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(MatrixCapability::numericTemperatures, [](Row& r) { (*r.sourceRevision)[0] = 'D'; })),
         MatrixCase::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(MatrixCapability::numericTemperatures, [](Row& r) { r.expectedChannelCount = 65; })),
         MatrixCase::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(MatrixCapability::fanPolicy, [](Row& r) {
             // The entire row is replaced, so no field of the old evidence remains. This claim of
             // control carries a digest but is made for a matrix without a build.
             r = {MatrixCapability::fanPolicy, MatrixAdmission::productionControlAuthority, HardwareModelEvidenceSource::signedPhysicalCampaign,
                  std::nullopt, 1, std::string(64, 'a'), HardwareModelReleaseGate::liveSafetyPolicyEvaluation};
         })),
         MatrixCase::contradictoryEvidence},
        {make("Mac16,1", std::string("26A5388g"), changed(MatrixCapability::fanPolicy, [](Row& r) {
             // Here a build is given and the digest is absent. The refusal is now about authority
             // and not about contradiction, so the row's claim to production control is not
             // accepted on its own word.
             r = {MatrixCapability::fanPolicy, MatrixAdmission::productionControlAuthority, HardwareModelEvidenceSource::signedPhysicalCampaign,
                  std::nullopt, 1, std::nullopt, HardwareModelReleaseGate::liveSafetyPolicyEvaluation};
         })),
         MatrixCase::untrustedControlAuthority},
    };
    for (const auto& c : cases) EXPECT_EQ(matrixRefusal(c.build), c.expected) << static_cast<int>(c.expected);

    // Laboratory rows for a build the catalog does not list, or with another digest.
    auto lab = assess("Mac16,1", std::string("26A5388g")).rows;
    // These rows are accepted with their own build; changing nothing but the build makes them
    // untrusted.
    EXPECT_EQ(matrixRefusal(make("Mac16,1", std::string("25A1"), lab)), MatrixCase::untrustedLaboratoryEvidence);
    for (auto& r : lab) {
        // The new digest has the usual length of 64 characters, so it is refused for not matching
        // the catalog. Rows without a digest are skipped, since adding one would change more than
        // the value under test.
        if (r.campaignSHA256) r.campaignSHA256 = std::string(64, 'b');
    }
    EXPECT_EQ(matrixRefusal(make("Mac16,1", std::string("26A5388g"), lab)), MatrixCase::untrustedLaboratoryEvidence);
}

TEST(HardwareModelCapabilityMatrixTests, JSONRoundTripsAndRevalidates) {
    auto matrix = assess("Mac16,1", std::string("26A5388g"));
    std::string json = matrix.jsonData();
    EXPECT_NE(json.find("\"generatedAt\" : \"2026-05-09T"), std::string::npos) << json;
    // Reading needs the same date strategy that jsonData writes with.
    EXPECT_EQ(decodeJSON<Matrix>(json, {.dateStrategy = DateCodingStrategy::iso8601}), matrix);

    auto noBuild = assess("Mac99,9", std::nullopt);
    std::string text = noBuild.jsonData();
    // Absent optionals are left out of the text, not written as null, and decoding turns the
    // missing keys back into empty values.
    EXPECT_EQ(text.find("operatingSystemBuild"), std::string::npos);
    EXPECT_EQ(text.find("campaignSHA256"), std::string::npos);
    EXPECT_EQ(decodeJSON<Matrix>(text, {.dateStrategy = DateCodingStrategy::iso8601}), noBuild);

    std::string version1 = text;
    // The 19 characters are the key with its quotes, the spaced colon and the digit. The search
    // relies on the spacing jsonData writes; if that changes, find returns npos and replace
    // throws.
    version1.replace(version1.find("\"schemaVersion\" : 2"), 19, "\"schemaVersion\" : 1");
    try {
        decodeJSON<Matrix>(version1, {.dateStrategy = DateCodingStrategy::iso8601});
        // Reached only if decoding succeeds, which would otherwise let the test pass unnoticed.
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unsupported hardware-model matrix schema");
    }
    // Claiming laboratory evidence for a model the catalog does not hold fails on reading too.
    std::string claimed = matrix.jsonData();
    // Both builds have 8 characters, so the JSON stays well formed and the error comes from the
    // matrix checks, not from the decoder.
    claimed.replace(claimed.find("26A5388g"), 8, "26A5389g");
    EXPECT_THROW(decodeJSON<Matrix>(claimed, {.dateStrategy = DateCodingStrategy::iso8601}),
                 HardwareModelCapabilityMatrixError);
}

}  // namespace
}  // namespace zolvat
