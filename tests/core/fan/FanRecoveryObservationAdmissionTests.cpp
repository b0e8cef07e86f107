/*
 * Checks how a completed fan read and the two authorities of its environment become an admission:
 * ready with an observation, refused with a reason, or read-qualified without authority. Inputs
 * holds one set of arguments that is admitted, and its admit() passes them to the policy at a
 * fixed time. The first test reads the observation back field by field. The second spoils a fresh
 * Inputs for each row and compares the outcome, which pins the limits and part of the order of the
 * checks. The last pins how reasons are written as JSON.
 */
#include "core/fan/FanRecoveryObservationAdmission.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "tests/core/fan/FanRestorationFixtures.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using ObservationAdmissionReason = FanRecoveryObservationAdmissionReason;
using ObservationAdmission = FanRecoveryObservationAdmission;

// The policy takes the current time as an argument, so a fixed instant lets a row sit exactly on
// the age limit without a real clock moving under it.
const Date kObservationAdmissionNow(900'000'000);

// Everything an admission takes, set up so that it is ready: a three-fan machine with both
// authorities of its environment.
struct Inputs {
    // The read and its mode evidence share one time, a second before now; if the two times differ,
    // the admission is refused as invalid mode evidence. Fan 2 is listed as manual, so a manual
    // fan in the evidence does not by itself stop an admission.
    FanRecoveryReadQualification qualification{
        "Mac16,1", 3, std::string(64, 'c'), FanRecoveryModeEvidence{{0, 1, 2}, {2}, kObservationAdmissionNow - 1}, kObservationAdmissionNow - 1};
    std::string bootIdentifier = "boot-12-5";
    std::optional<FanRecoveryProfileAuthority> profile = profileAuthorityFor(threeFanPlan());
    // With the read one second old, this leaves one second to spare, so rows about other checks
    // don't run into the age limit.
    Seconds maximumAge{2};
    std::optional<FanAutomaticRestorationAuthority> restoration = restorationAuthority();
    std::optional<AuthenticatedFanControllerHeartbeat> heartbeat =
        AuthenticatedFanControllerHeartbeat{UUID::random(), UUID::random(), kObservationAdmissionNow};

    ObservationAdmission admit() const {
        // Both builds are fixed here and are not fields of Inputs. A row that needs a build
        // mismatch therefore changes the authority's side, as "25E101" does against "25E100".
        return FanRecoveryObservationAdmissionPolicy::admit(qualification, bootIdentifier, "25E100", "7", profile,
                                                            maximumAge, restoration, heartbeat, kObservationAdmissionNow);
    }
};

TEST(FanRecoveryObservationAdmissionTests, ReadyObservationCarriesTheAuthorityValues) {
    Inputs inputs;
    auto admission = inputs.admit();
    ASSERT_TRUE(std::holds_alternative<ObservationAdmission::Ready>(admission.value));
    const auto& observation = std::get<ObservationAdmission::Ready>(admission.value).observation;
    EXPECT_EQ(observation.currentBootIdentifier, "boot-12-5");
    EXPECT_EQ(observation.currentModelIdentifier, "Mac16,1");
    // This digest is derived from the model and the fan indices, so it is compared with one
    // computed from the same two values, not with a field of the inputs.
    EXPECT_EQ(observation.currentFanSetDigest, FanRecoveryFanSetDigest::digest("Mac16,1", {0, 1, 2}));
    EXPECT_EQ(observation.currentRecoveryProfileDigest, threeFanPlan().digest());
    EXPECT_EQ(observation.currentAuthorityCampaignDigest, kCampaignDigest);
    EXPECT_TRUE(observation.recoveryProfileReady);
    EXPECT_EQ(observation.lifecycle, FanControlLifecycle::normal);
    EXPECT_EQ(observation.modeEvidence, inputs.qualification.modeEvidence);
    EXPECT_EQ(observation.controllerHeartbeat, inputs.heartbeat);
    // Besides the single fields, the observation as a whole has to pass the restoration
    // authority's own comparison.
    EXPECT_TRUE(restorationAuthority().matches(observation));
}

// Each row makes one change to inputs that would be admitted. One rule is easy to overlook: the
// digest of the research candidate must differ from the digest in the profile authority. Setting
// the candidate to the three-fan plan's digest makes them equal, and the admission is refused
// although both values are well formed.
TEST(FanRecoveryObservationAdmissionTests, FirstFailedCheckDecides) {
    using Change = std::function<void(Inputs&)>;
    struct Row {
        const char* name;
        Change change;
        std::optional<ObservationAdmission> expected;  // none: ready
    };
    const auto refused = ObservationAdmission::refused;
    const auto noAuthority = ObservationAdmission::readQualifiedNoAuthority();
    // Moves both times together. Moving just the read's time would leave the evidence behind and
    // could bring out the invalid-evidence reason instead of the stale one.
    auto observedAt = [](Inputs& in, Date at) {
        in.qualification.observedAt = at;
        in.qualification.modeEvidence.observedAt = at;
    };
    // The age has to lie between zero and the maximum, both ends considered: with a maximum of 2,
    // an age of 2 is admitted, 2.001 is stale, and a read 0.001 s in the future is stale too.
    // Comparisons with NaN are false, so the NaN row guards against a check that would let such a
    // maximum through. The fan indices {0, 2, 1} name the right three fans but out of order, and
    // that is enough to refuse them.
    const std::vector<Row> rows{
        {"boot identifier of 81 bytes", [](auto& in) { in.bootIdentifier = std::string(81, 'b'); },
         refused(ObservationAdmissionReason::invalidBootIdentifier)},
        {"boot identifier with a comma", [](auto& in) { in.bootIdentifier = "boot,1"; },
         refused(ObservationAdmissionReason::invalidBootIdentifier)},
        {"exactly the maximum age", [&](auto& in) { observedAt(in, kObservationAdmissionNow - 2); }, std::nullopt},
        {"a moment too old", [&](auto& in) { observedAt(in, kObservationAdmissionNow - 2.001); }, refused(ObservationAdmissionReason::staleReadQualification)},
        {"from the future", [&](auto& in) { observedAt(in, kObservationAdmissionNow + 0.001); }, refused(ObservationAdmissionReason::staleReadQualification)},
        {"age not a number", [](auto& in) { in.maximumAge = Seconds(NAN); }, refused(ObservationAdmissionReason::staleReadQualification)},
        {"evidence at another time", [](auto& in) { in.qualification.modeEvidence.observedAt = kObservationAdmissionNow; },
         refused(ObservationAdmissionReason::invalidModeEvidence)},
        {"fans 0, 2", [](auto& in) { in.qualification.modeEvidence.fanIndices = {0, 2, 1}; },
         refused(ObservationAdmissionReason::invalidModeEvidence)},
        {"manual fan 3", [](auto& in) { in.qualification.modeEvidence.manualFanIndices = {3}; },
         refused(ObservationAdmissionReason::invalidModeEvidence)},
        {"manual fan twice", [](auto& in) { in.qualification.modeEvidence.manualFanIndices = {1, 1}; },
         refused(ObservationAdmissionReason::invalidModeEvidence)},
        {"model outside the fan-set alphabet",
         [](auto& in) {
             // The full stop replaces the comma, so no fan-set digest can be made. The expected
             // reason is the fan set, not a mismatch with the authority, which still belongs to
             // the unchanged model.
             in.qualification.modelIdentifier = "Mac16.1";
         },
         refused(ObservationAdmissionReason::invalidFanSet)},
        {"no profile authority", [](auto& in) { in.profile.reset(); }, noAuthority},
        {"no authority at all",
         [](auto& in) {
             // With both authorities gone the result is the same as with either one gone: the read
             // stays qualified, and the missing authority is not reported as a refusal.
             in.profile.reset();
             in.restoration.reset();
         },
         noAuthority},
        {"invalid profile authority", [](auto& in) { in.profile->guardianBuild = ""; },
         refused(ObservationAdmissionReason::invalidAuthority)},
        {"profile of another build", [](auto& in) { in.profile->operatingSystemBuild = "25E101"; },
         refused(ObservationAdmissionReason::authorityMismatch)},
        {"profile of another fan count", [](auto& in) { in.profile->fanCount = 2; },
         refused(ObservationAdmissionReason::authorityMismatch)},
        {"research digest as authority",
         [](auto& in) { in.qualification.researchCandidateDigest = *threeFanPlan().digest(); },
         refused(ObservationAdmissionReason::researchDigestIsNotAuthority)},
        {"no restoration authority", [](auto& in) { in.restoration.reset(); }, noAuthority},
        {"restoration plan of another digest",
         [](auto& in) { in.restoration->plan.modeKeyVariant = FanModeKeyVariant::lowercaseM; },
         refused(ObservationAdmissionReason::actuatorAuthorityMismatch)},
        {"restoration of another campaign", [](auto& in) { in.restoration->qualificationCampaignDigest = std::string(64, 'f'); },
         refused(ObservationAdmissionReason::actuatorAuthorityMismatch)},
        {"invalid restoration authority", [](auto& in) { in.restoration->guardianBuild = "7/8"; },
         refused(ObservationAdmissionReason::actuatorAuthorityMismatch)},
    };
    for (const auto& row : rows) {
        // Built inside the loop so that one row's change can't carry over into the next.
        Inputs inputs;
        row.change(inputs);
        auto admission = inputs.admit();
        if (row.expected) {
            EXPECT_EQ(admission, *row.expected) << row.name;
        } else {
            // A ready admission holds a whole observation, including the random heartbeat
            // identifiers, so these rows check just which alternative is held.
            EXPECT_TRUE(std::holds_alternative<ObservationAdmission::Ready>(admission.value)) << row.name;
        }
    }
}

TEST(FanRecoveryObservationAdmissionTests, ReasonsCodedByName) {
    // None of the rows above expects this reason, so its JSON name is pinned here. Renaming the
    // enumerator or its text would break one of these two lines.
    EXPECT_EQ(encodeJSON(ObservationAdmissionReason::systemIdentityChangedDuringQualification),
              "\"systemIdentityChangedDuringQualification\"");
    EXPECT_EQ(decodeJSON<ObservationAdmissionReason>("\"invalidFanSet\""), ObservationAdmissionReason::invalidFanSet);
}

}  // namespace
}  // namespace zolvat
