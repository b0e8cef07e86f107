#include "core/sensors/HardwareModelCapabilityMatrix.hpp"

#include <gtest/gtest.h>

#include "core/fan/FanRecoveryAuthorityCatalog.hpp"
#include "core/sensors/ReadOnlyHardwareLaboratoryCatalog.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat {
namespace {

using Matrix = HardwareModelCapabilityMatrix;
using Row = HardwareModelCapabilityEvidence;
using Admission = HardwareModelAdmissionState;
using Case = HardwareModelCapabilityMatrixError::Case;
using C = HardwareCapability;

const Date kGenerated(800000000);

Matrix assess(std::string_view model, std::optional<std::string> build) {
    return Matrix::currentResearchAssessment(model, std::move(build), "7", FanRecoveryAuthorityCatalog::builtIn(),
                                             kGenerated);
}

const Row& row(const Matrix& matrix, C capability) {
    for (const auto& r : matrix.rows) {
        if (r.capability == capability) return r;
    }
    throw std::logic_error("no row");
}

std::optional<Case> refusal(const std::function<void()>& build) {
    return testing::thrownCase<HardwareModelCapabilityMatrixError>(build);
}

TEST(HardwareModelCapabilityMatrixTests, AssessesTheRunningMacFromTheCatalogs) {
    auto lab = ReadOnlyHardwareLaboratoryCatalog::production().evidence("Mac16,1", "26A5388g", "19");
    ASSERT_TRUE(lab);
    auto withLab = assess("Mac16,1", std::string("26A5388g"));
    EXPECT_EQ(row(withLab, C::numericTemperatures).admission, Admission::repeatedReadObserved);
    EXPECT_EQ(row(withLab, C::numericTemperatures).expectedChannelCount, 20);
    EXPECT_EQ(row(withLab, C::fanTelemetry).expectedChannelCount, 1);
    EXPECT_EQ(row(withLab, C::fanTelemetry).campaignSHA256, lab->summarySHA256);
    EXPECT_EQ(row(withLab, C::fanPolicy).releaseGate, HardwareModelReleaseGate::noRecoveryCandidate);

    for (auto build : {std::optional<std::string>(), std::optional<std::string>("25A1")}) {
        auto matrix = assess("Mac16,1", build);
        EXPECT_EQ(row(matrix, C::numericTemperatures).admission, Admission::exactModelReadAllowlisted);
        EXPECT_EQ(row(matrix, C::numericTemperatures).expectedChannelCount, 20);
        EXPECT_EQ(row(matrix, C::fanTelemetry).admission, Admission::liveProbeRequired);
    }

    auto research = assess("Mac16,6", std::nullopt);
    EXPECT_EQ(row(research, C::fanPolicy).admission, Admission::researchCandidate);
    EXPECT_EQ(row(research, C::fanPolicy).expectedChannelCount, 2);
    auto unknown = assess("Mac99,9", std::nullopt);
    EXPECT_EQ(row(unknown, C::numericTemperatures).admission, Admission::unavailable);
    EXPECT_FALSE(row(unknown, C::numericTemperatures).expectedChannelCount);
    EXPECT_EQ(row(unknown, C::fanPolicy).admission, Admission::unavailable);

    std::vector<C> order;
    for (const auto& r : unknown.rows) order.push_back(r.capability);
    EXPECT_EQ(order, (std::vector<C>{C::displayBrightness, C::fanPolicy, C::fanTelemetry, C::numericTemperatures,
                                     C::privilegedPowerSamples}));
}

TEST(HardwareModelCapabilityMatrixTests, RefusesInTheOrderOfItsChecks) {
    const auto rows = assess("Mac16,1", std::nullopt).rows;
    auto make = [&](std::string model, std::optional<std::string> build, std::vector<Row> r) {
        return [=] { Matrix::make(kGenerated, model, build, r); };
    };
    auto changed = [&](C capability, const std::function<void(Row&)>& change) {
        auto copy = rows;
        for (auto& r : copy) {
            if (r.capability == capability) change(r);
        }
        return copy;
    };
    auto fewer = rows;
    fewer.pop_back();
    auto twice = rows;
    twice[0] = twice[1];
    auto more = rows;
    more.push_back(rows[0]);
    struct Refusal {
        std::function<void()> build;
        Case expected;
    };
    const Refusal cases[] = {
        {make(std::string(33, 'M'), std::nullopt, rows), Case::invalidModelIdentifier},
        {make("Mac16 1", std::nullopt, {}), Case::invalidModelIdentifier},
        {make("Mac16,1", std::string("26A 5"), rows), Case::invalidOperatingSystemBuild},
        {make("Mac16,1", std::nullopt, fewer), Case::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, twice), Case::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, more), Case::incompleteCapabilitySet},
        {make("Mac16,1", std::nullopt, changed(C::numericTemperatures, [](Row& r) { r.sourceRevision->back() = '0'; })),
         Case::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(C::numericTemperatures, [](Row& r) { (*r.sourceRevision)[0] = 'D'; })),
         Case::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(C::numericTemperatures, [](Row& r) { r.expectedChannelCount = 65; })),
         Case::contradictoryEvidence},
        {make("Mac16,1", std::nullopt, changed(C::fanPolicy, [](Row& r) {
             r = {C::fanPolicy, Admission::productionControlAuthority, HardwareModelEvidenceSource::signedPhysicalCampaign,
                  std::nullopt, 1, std::string(64, 'a'), HardwareModelReleaseGate::liveSafetyPolicyEvaluation};
         })),
         Case::contradictoryEvidence},
        {make("Mac16,1", std::string("26A5388g"), changed(C::fanPolicy, [](Row& r) {
             r = {C::fanPolicy, Admission::productionControlAuthority, HardwareModelEvidenceSource::signedPhysicalCampaign,
                  std::nullopt, 1, std::nullopt, HardwareModelReleaseGate::liveSafetyPolicyEvaluation};
         })),
         Case::untrustedControlAuthority},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.build), c.expected) << static_cast<int>(c.expected);

    // Laboratory rows for a build the catalog does not list, or with another digest.
    auto lab = assess("Mac16,1", std::string("26A5388g")).rows;
    EXPECT_EQ(refusal(make("Mac16,1", std::string("25A1"), lab)), Case::untrustedLaboratoryEvidence);
    for (auto& r : lab) {
        if (r.campaignSHA256) r.campaignSHA256 = std::string(64, 'b');
    }
    EXPECT_EQ(refusal(make("Mac16,1", std::string("26A5388g"), lab)), Case::untrustedLaboratoryEvidence);
}

TEST(HardwareModelCapabilityMatrixTests, JSONRoundTripsAndRevalidates) {
    auto matrix = assess("Mac16,1", std::string("26A5388g"));
    std::string json = matrix.jsonData();
    EXPECT_NE(json.find("\"generatedAt\" : \"2026-05-09T"), std::string::npos) << json;
    EXPECT_EQ(decodeJSON<Matrix>(json, {.dateStrategy = DateCodingStrategy::iso8601}), matrix);

    auto noBuild = assess("Mac99,9", std::nullopt);
    std::string text = noBuild.jsonData();
    EXPECT_EQ(text.find("operatingSystemBuild"), std::string::npos);
    EXPECT_EQ(text.find("campaignSHA256"), std::string::npos);
    EXPECT_EQ(decodeJSON<Matrix>(text, {.dateStrategy = DateCodingStrategy::iso8601}), noBuild);

    std::string version1 = text;
    version1.replace(version1.find("\"schemaVersion\" : 2"), 19, "\"schemaVersion\" : 1");
    try {
        decodeJSON<Matrix>(version1, {.dateStrategy = DateCodingStrategy::iso8601});
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unsupported hardware-model matrix schema");
    }
    // Claiming laboratory evidence for a model the catalog does not hold fails on reading too.
    std::string claimed = matrix.jsonData();
    claimed.replace(claimed.find("26A5388g"), 8, "26A5389g");
    EXPECT_THROW(decodeJSON<Matrix>(claimed, {.dateStrategy = DateCodingStrategy::iso8601}),
                 HardwareModelCapabilityMatrixError);
}

}  // namespace
}  // namespace zolvat
