#include "core/qualification/HardwareQualificationCampaign.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include "tests/core/qualification/SessionFixtures.hpp"

namespace zolvat {
namespace {

using testing::refusal;
using testing::sessionWithPasses;
using E = HardwareQualificationCampaignError;
using Check = HardwareQualificationCampaignCheck;
using Outcome = HardwareQualificationCampaignOutcome;
using Readiness = HardwareQualificationCampaignReadiness;
using Role = HardwareQualificationArtifactRole;
using Campaign = HardwareQualificationCampaign;
namespace Policy = HardwareQualificationCampaignPolicy;

const std::string kEvidence(64, 'e');

// A draft over five passes of `model`: every check but the fan check passed.
struct Draft {
    HardwareQualificationSession session;
    Campaign campaign;
};

Draft draft(const std::string& model = "Mac16,1") {
    Draft d{sessionWithPasses(5, model), {}};
    Campaign& c = d.campaign;
    c.schemaVersion = 1;
    c.campaignID = d.session.id;
    c.generatedAt = d.session.lastUpdatedAt;
    c.machineModelIdentifier = model;
    c.operatingSystemBuild = "25B78";
    c.qualificationSessionSHA256 = Policy::sessionSHA256(d.session);
    c.artifacts = {{Role::guardian, "7", std::string(64, 'a')},
                   {Role::application, "412", std::string(40, 'b')},
                   {Role::helper, "19", std::string(64, 'c')}};
    for (Check check : allHardwareQualificationCampaignChecks) {
        if (check == Check::fanEmergencyRecovery) {
            const bool researched = FanRecoveryResearchCatalog::profile(model).has_value();
            c.results.push_back({check, researched ? Outcome::notRun : Outcome::notApplicable, std::nullopt});
        } else {
            c.results.push_back({check, Outcome::passed, kEvidence});
        }
    }
    return d;
}

std::optional<E> failure(const Draft& d) {
    return refusal<E>([&] { Policy::validate(d.campaign, d.session); });
}

TEST(HardwareQualificationCampaignTests, IdentityTimelineAndSessionBinding) {
    using Case = testing::EditCase<Draft, E>;
    const Case cases[] = {
        {"sound draft", [](Draft&) {}, std::nullopt},
        {"schema, and early", [](Draft& d) { d.campaign.schemaVersion = 0; d.campaign.generatedAt = d.campaign.generatedAt - 1; },
         E::unsupportedSchema},
        {"one second early", [](Draft& d) { d.campaign.generatedAt = d.campaign.generatedAt - 1; }, E::invalidTimeline},
        {"65-byte model", [](Draft& d) { d.campaign.machineModelIdentifier = std::string(65, 'M'); },
         E::invalidIdentity},
        {"model with space", [](Draft& d) { d.campaign.machineModelIdentifier = "Mac16 1"; }, E::invalidIdentity},
        {"upper-case session digest",
         [](Draft& d) {
             for (char& ch : d.campaign.qualificationSessionSHA256) ch = static_cast<char>(std::toupper(ch));
         },
         E::invalidIdentity},
        {"collecting session", [](Draft& d) { d.session = sessionWithPasses(4); }, E::invalidQualificationSession},
        {"edited session", [](Draft& d) { d.session.lastUpdatedAt = d.session.lastUpdatedAt - 1; },
         E::invalidQualificationSession},
        {"digest of other bytes",
         [](Draft& d) { d.campaign.qualificationSessionSHA256 = documentSHA256(bytesFromString("{}")); },
         E::qualificationSessionMismatch},
        {"other model", [](Draft& d) { d.campaign.machineModelIdentifier = "Mac16,2"; }, E::qualificationSessionMismatch},
        {"build prefix", [](Draft& d) { d.campaign.operatingSystemBuild = "25B7"; }, E::qualificationSessionMismatch},
    };
    for (const Case& c : cases) {
        auto d = draft();
        c.edit(d);
        EXPECT_EQ(failure(d), c.expected) << c.name;
    }
    // The digest covers the encoder's exact bytes: the same session written compactly does not match.
    auto compact = draft();
    compact.campaign.qualificationSessionSHA256 =
        documentSHA256(bytesFromString(encodeJSON(compact.session, CodingOptions{DateCodingStrategy::iso8601},
                                                  JSONWriteOptions{.sortedKeys = true, .escapeSlashes = false})));
    EXPECT_EQ(failure(compact), E::qualificationSessionMismatch);
}

TEST(HardwareQualificationCampaignTests, ArtifactsAndResults) {
    using Case = testing::EditCase<Draft, E>;
    const Case cases[] = {
        {"two helpers", [](Draft& d) { d.campaign.artifacts[0].role = Role::helper; }, E::invalidArtifactSet},
        {"four artifacts", [](Draft& d) { d.campaign.artifacts.push_back(d.campaign.artifacts[0]); },
         E::invalidArtifactSet},
        {"41-char hash", [](Draft& d) { d.campaign.artifacts[1].codeDirectoryHash = std::string(41, 'b'); },
         E::invalidArtifactSet},
        {"upper-case hash", [](Draft& d) { d.campaign.artifacts[1].codeDirectoryHash = std::string(40, 'B'); },
         E::invalidArtifactSet},
        {"helper build differs", [](Draft& d) { d.campaign.artifacts[2].build = "18"; }, E::invalidArtifactSet},
        {"seven results", [](Draft& d) { d.campaign.results.pop_back(); }, E::invalidResultSet},
        {"duplicated check", [](Draft& d) { d.campaign.results[1].check = Check::signedSuiteTrust; },
         E::invalidResultSet},
        {"notRun with evidence", [](Draft& d) { d.campaign.results[4].outcome = Outcome::notRun; },
         E::invalidResultSet},
        {"passed without evidence", [](Draft& d) { d.campaign.results[4].evidenceSHA256.reset(); },
         E::invalidResultSet},
        {"fan check run on an unresearched model",
         [](Draft& d) { d.campaign.results[7].outcome = Outcome::notRun; }, E::invalidNotApplicableClaim},
        {"results in any order", [](Draft& d) { std::swap(d.campaign.results[0], d.campaign.results[7]); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto d = draft();
        c.edit(d);
        EXPECT_EQ(failure(d), c.expected) << c.name;
    }

    auto researched = draft("Mac16,6");
    EXPECT_EQ(failure(researched), std::nullopt);
    researched.campaign.results[7].outcome = Outcome::notApplicable;
    EXPECT_EQ(failure(researched), E::invalidNotApplicableClaim);
}

TEST(HardwareQualificationCampaignTests, ReadinessAndDocument) {
    auto d = draft("Mac16,6");
    EXPECT_EQ(Policy::readiness(d.campaign, d.session), Readiness::readOnlyReviewReady);
    d.campaign.results[7] = {Check::fanEmergencyRecovery, Outcome::passed, kEvidence};
    EXPECT_EQ(Policy::readiness(d.campaign, d.session), Readiness::fanRecoveryReviewReady);
    d.campaign.results[5] = {Check::guardianCrashRecovery, Outcome::notRun, std::nullopt};
    EXPECT_EQ(Policy::readiness(d.campaign, d.session), Readiness::incomplete);
    d.campaign.results[0] = {Check::signedSuiteTrust, Outcome::failed, kEvidence};
    EXPECT_EQ(Policy::readiness(d.campaign, d.session), Readiness::failed);

    auto plain = draft();
    const std::string document = stringFromBytes(Policy::encode(plain.campaign, plain.session));
    EXPECT_EQ(document.substr(0, 27), "{\n  \"artifacts\" : [\n    {\n ");
    EXPECT_NE(document.find("{\n      \"check\" : \"fanEmergencyRecovery\",\n      \"outcome\" : \"notApplicable\"\n    }"),
              std::string::npos);
    EXPECT_EQ(decodeJSON<Campaign>(document, CodingOptions{DateCodingStrategy::iso8601}), plain.campaign);
    EXPECT_EQ(Policy::campaignSHA256(plain.campaign, plain.session), documentSHA256(bytesFromString(document)));

    EXPECT_EQ(refusal<HardwareQualificationSessionFailure>([] { Policy::sessionSHA256(sessionWithPasses(2)); }),
              HardwareQualificationSessionFailure::invalidState);
}

}  // namespace
}  // namespace zolvat
