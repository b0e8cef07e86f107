/*
 * Checks a campaign document against the five-pass session it is bound to, then derives its
 * readiness and its encoded form. The draft function builds a matching session and campaign, each
 * table row changes one of them, and qualificationCampaignFailure returns the resulting error or
 * nullopt. Session and campaign travel together in Draft because the policy compares the two on
 * each call. Tests address results by position, which works because draft adds them in the order
 * of the check list: signedSuiteTrust is at 0 and the fan check at 7.
 */
#include "core/qualification/HardwareQualificationCampaign.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "core/fan/FanRecoveryResearchCatalog.hpp"

#include "tests/core/qualification/SessionFixtures.hpp"

namespace zolvat {
namespace {

using testing::refusal;
using testing::sessionWithPasses;
using CampaignError = HardwareQualificationCampaignError;
using Check = HardwareQualificationCampaignCheck;
using CampaignOutcome = HardwareQualificationCampaignOutcome;
using CampaignReadiness = HardwareQualificationCampaignReadiness;
using Role = HardwareQualificationArtifactRole;
using Campaign = HardwareQualificationCampaign;
namespace CampaignPolicy = HardwareQualificationCampaignPolicy;

// Has the shape of a lower-case hexadecimal SHA-256 digest. The tests need evidence that is
// present and well formed, not a digest of real data.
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
    // This is the earliest time the policy accepts. The timeline row that goes back one second
    // from here is refused.
    c.generatedAt = d.session.lastUpdatedAt;
    c.machineModelIdentifier = model;
    c.operatingSystemBuild = "25B78";
    // The digest is taken from the session as it stands now, so a later edit to d.session leaves
    // the campaign bound to the old bytes.
    c.qualificationSessionSHA256 = CampaignPolicy::sessionSHA256(d.session);
    // Hashes of 40 and of 64 lower-case characters are both valid, which is why the draft mixes
    // them. The builds must agree with those in the session, so changing the helper from 19 to 18
    // is refused.
    c.artifacts = {{Role::guardian, "7", std::string(64, 'a')},
                   {Role::application, "412", std::string(40, 'b')},
                   {Role::helper, "19", std::string(64, 'c')}};
    for (Check check : allHardwareQualificationCampaignChecks) {
        if (check == Check::fanEmergencyRecovery) {
            // Whether the fan check applies depends on the catalog. A model with a profile starts
            // at notRun and one without gets notApplicable, and neither outcome carries evidence.
            const bool researched = FanRecoveryResearchCatalog::profile(model).has_value();
            c.results.push_back({check, researched ? CampaignOutcome::notRun : CampaignOutcome::notApplicable, std::nullopt});
        } else {
            c.results.push_back({check, CampaignOutcome::passed, kEvidence});
        }
    }
    return d;
}

std::optional<CampaignError> qualificationCampaignFailure(const Draft& d) {
    return refusal<CampaignError>([&] { CampaignPolicy::validate(d.campaign, d.session); });
}

TEST(HardwareQualificationCampaignTests, IdentityTimelineAndSessionBinding) {
    using Case = testing::EditCase<Draft, CampaignError>;
    // Rows with two faults, or a fault that could fail two checks, fix the order of checking. A
    // wrong schema wins over an early date. Malformed identity text gives invalidIdentity, while
    // well-formed text that differs from the session, such as Mac16,2 or the shortened build 25B7,
    // gives qualificationSessionMismatch.
    const Case cases[] = {
        {"sound draft", [](Draft&) {}, std::nullopt},
        {"schema, and early", [](Draft& d) { d.campaign.schemaVersion = 0; d.campaign.generatedAt = d.campaign.generatedAt - 1; },
         CampaignError::unsupportedSchema},
        {"one second early", [](Draft& d) { d.campaign.generatedAt = d.campaign.generatedAt - 1; }, CampaignError::invalidTimeline},
        {"65-byte model", [](Draft& d) { d.campaign.machineModelIdentifier = std::string(65, 'M'); },
         CampaignError::invalidIdentity},
        {"model with space", [](Draft& d) { d.campaign.machineModelIdentifier = "Mac16 1"; }, CampaignError::invalidIdentity},
        {"upper-case session digest",
         [](Draft& d) {
             // Only the letters change, so the digest still has the same value as a number. The
             // policy refuses it for its form before comparing it with the session.
             for (char& ch : d.campaign.qualificationSessionSHA256) ch = static_cast<char>(std::toupper(ch));
         },
         CampaignError::invalidIdentity},
        {"collecting session", [](Draft& d) { d.session = sessionWithPasses(4); }, CampaignError::invalidQualificationSession},
        {"edited session", [](Draft& d) { d.session.lastUpdatedAt = d.session.lastUpdatedAt - 1; },
         CampaignError::invalidQualificationSession},
        {"digest of other bytes",
         [](Draft& d) { d.campaign.qualificationSessionSHA256 = documentSHA256(bytesFromString("{}")); },
         CampaignError::qualificationSessionMismatch},
        {"other model", [](Draft& d) { d.campaign.machineModelIdentifier = "Mac16,2"; }, CampaignError::qualificationSessionMismatch},
        {"build prefix", [](Draft& d) { d.campaign.operatingSystemBuild = "25B7"; }, CampaignError::qualificationSessionMismatch},
    };
    for (const Case& c : cases) {
        // A fresh draft for each row keeps one edit from leaking into the next.
        auto d = draft();
        c.edit(d);
        EXPECT_EQ(qualificationCampaignFailure(d), c.expected) << c.name;
    }
    // The digest covers the encoder's exact bytes: the same session written compactly does not match.
    auto compact = draft();
    compact.campaign.qualificationSessionSHA256 =
        documentSHA256(bytesFromString(encodeJSON(compact.session, CodingOptions{DateCodingStrategy::iso8601},
                                                  JSONWriteOptions{.sortedKeys = true, .escapeSlashes = false})));
    EXPECT_EQ(qualificationCampaignFailure(compact), CampaignError::qualificationSessionMismatch);
}

TEST(HardwareQualificationCampaignTests, ArtifactsAndResults) {
    using Case = testing::EditCase<Draft, CampaignError>;
    // The set must hold one artifact per role and one result per check. Renaming the guardian to
    // helper therefore leaves one role doubled and another absent. Evidence has to follow the
    // outcome: results[4] is refused both as notRun with its digest kept and as passed with its
    // digest removed. The order of the results does not matter.
    const Case cases[] = {
        {"two helpers", [](Draft& d) { d.campaign.artifacts[0].role = Role::helper; }, CampaignError::invalidArtifactSet},
        {"four artifacts", [](Draft& d) { d.campaign.artifacts.push_back(d.campaign.artifacts[0]); },
         CampaignError::invalidArtifactSet},
        {"41-char hash", [](Draft& d) { d.campaign.artifacts[1].codeDirectoryHash = std::string(41, 'b'); },
         CampaignError::invalidArtifactSet},
        {"upper-case hash", [](Draft& d) { d.campaign.artifacts[1].codeDirectoryHash = std::string(40, 'B'); },
         CampaignError::invalidArtifactSet},
        {"helper build differs", [](Draft& d) { d.campaign.artifacts[2].build = "18"; }, CampaignError::invalidArtifactSet},
        {"seven results", [](Draft& d) { d.campaign.results.pop_back(); }, CampaignError::invalidResultSet},
        {"duplicated check", [](Draft& d) { d.campaign.results[1].check = Check::signedSuiteTrust; },
         CampaignError::invalidResultSet},
        {"notRun with evidence", [](Draft& d) { d.campaign.results[4].outcome = CampaignOutcome::notRun; },
         CampaignError::invalidResultSet},
        {"passed without evidence", [](Draft& d) { d.campaign.results[4].evidenceSHA256.reset(); },
         CampaignError::invalidResultSet},
        {"fan check run on an unresearched model",
         [](Draft& d) { d.campaign.results[7].outcome = CampaignOutcome::notRun; }, CampaignError::invalidNotApplicableClaim},
        {"results in any order", [](Draft& d) { std::swap(d.campaign.results[0], d.campaign.results[7]); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto d = draft();
        c.edit(d);
        EXPECT_EQ(qualificationCampaignFailure(d), c.expected) << c.name;
    }

    // Mac16,6 has a recovery profile, so the rule turns round: notRun is valid for the fan check
    // and notApplicable is refused.
    auto researched = draft("Mac16,6");
    EXPECT_EQ(qualificationCampaignFailure(researched), std::nullopt);
    researched.campaign.results[7].outcome = CampaignOutcome::notApplicable;
    EXPECT_EQ(qualificationCampaignFailure(researched), CampaignError::invalidNotApplicableClaim);
}

TEST(HardwareQualificationCampaignTests, ReadinessAndDocument) {
    // The edits below build on each other. With the fan check not run, the other seven passes are
    // enough for the read-only level.
    auto d = draft("Mac16,6");
    EXPECT_EQ(CampaignPolicy::readiness(d.campaign, d.session), CampaignReadiness::readOnlyReviewReady);
    d.campaign.results[7] = {Check::fanEmergencyRecovery, CampaignOutcome::passed, kEvidence};
    EXPECT_EQ(CampaignPolicy::readiness(d.campaign, d.session), CampaignReadiness::fanRecoveryReviewReady);
    // The fan check still passes, but one other check without a result pulls the whole campaign
    // back to incomplete.
    d.campaign.results[5] = {Check::guardianCrashRecovery, CampaignOutcome::notRun, std::nullopt};
    EXPECT_EQ(CampaignPolicy::readiness(d.campaign, d.session), CampaignReadiness::incomplete);
    // results[5] is still notRun at this point, so this also shows that a failed check outranks an
    // incomplete one.
    d.campaign.results[0] = {Check::signedSuiteTrust, CampaignOutcome::failed, kEvidence};
    EXPECT_EQ(CampaignPolicy::readiness(d.campaign, d.session), CampaignReadiness::failed);

    auto plain = draft();
    const std::string document = stringFromBytes(CampaignPolicy::encode(plain.campaign, plain.session));
    EXPECT_EQ(document.substr(0, 27), "{\n  \"artifacts\" : [\n    {\n ");
    // The absent digest is left out instead of being written as null. Its key would sort between
    // check and outcome, so the match would break if it appeared.
    EXPECT_NE(document.find("{\n      \"check\" : \"fanEmergencyRecovery\",\n      \"outcome\" : \"notApplicable\"\n    }"),
              std::string::npos);
    EXPECT_EQ(decodeJSON<Campaign>(document, CodingOptions{DateCodingStrategy::iso8601}), plain.campaign);
    // The campaign digest covers the exact encoded bytes, so a change in spacing or key order
    // changes it too.
    EXPECT_EQ(CampaignPolicy::campaignSHA256(plain.campaign, plain.session), documentSHA256(bytesFromString(document)));

    // A session with two passes has no digest to bind to. The error here is the session's own
    // failure type, not a CampaignError.
    EXPECT_EQ(refusal<HardwareQualificationSessionFailure>([] { CampaignPolicy::sessionSHA256(sessionWithPasses(2)); }),
              HardwareQualificationSessionFailure::invalidState);
}

}  // namespace
}  // namespace zolvat
