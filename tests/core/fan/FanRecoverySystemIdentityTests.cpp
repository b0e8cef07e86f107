/*
 * Checks how a system identity is put together from two kernel strings, a boot time and a guardian
 * build, and how such an identity is weighed against a read qualification and two authority
 * catalogs. The first test drives the provider through Kernel, whose lambdas answer from its own
 * fields and record each query. The second sends each case through one lambda around the admission
 * policy, using fixtures that describe a three-fan Mac16,1. Results are mostly compared whole, so
 * the exact error or refusal reason is pinned along with success.
 */
#include "core/fan/FanRecoverySystemIdentity.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/fan/FanRecoveryResearchCatalog.hpp"
#include "tests/core/fan/FanRestorationFixtures.hpp"

namespace zolvat {
namespace {

using namespace testing_fan;
using SystemIdentityError = FanRecoverySystemIdentityError;
using SystemIdentityReason = FanRecoveryObservationAdmissionReason;
using SystemIdentityAdmission = FanRecoveryObservationAdmission;
using BootTime = FanRecoverySystemIdentityProvider::BootTime;

// The lambdas made in provider() capture this, so a Kernel has to outlive its providers and stay
// in place while they are used.
struct Kernel {
    std::map<std::string, std::string> strings{{"hw.model", "Mac16,6"}, {"kern.osversion", "25E100"}};
    std::optional<BootTime> bootTime = BootTime{12, 5};
    // Keeps the order of the queries and is not cleared between providers made from the same
    // Kernel.
    std::vector<std::string> queried;

    FanRecoverySystemIdentityProvider provider(std::string guardianBuild = "7") {
        return {std::move(guardianBuild),
                [this](const std::string& name) -> std::optional<std::string> {
                    queried.push_back(name);
                    auto found = strings.find(name);
                    // Erasing a name from the map is therefore enough to simulate a failed lookup.
                    if (found == strings.end()) return std::nullopt;
                    return found->second;
                },
                [this] {
                    queried.push_back("boottime");
                    return bootTime;
                }};
    }
};

TEST(FanRecoverySystemIdentityTests, CaptureBuildsTheBootIdentifierAndStopsAtTheFirstFailure) {
    Kernel kernel;
    // The two parts of the boot time are joined with hyphens and without padding: {12, 5} gives
    // "boot-12-5".
    EXPECT_EQ(kernel.provider().captureIdentity(),
              FanRecoverySystemIdentityCapture(FanRecoverySystemIdentity{"boot-12-5", "Mac16,6", "25E100", "7"}));

    Kernel nothing;
    nothing.strings.clear();
    EXPECT_EQ(nothing.provider().captureIdentity(), FanRecoverySystemIdentityCapture(SystemIdentityError::modelUnavailable));
    // One recorded query proves that a missing model ends the capture before the OS build or the
    // boot time is asked for.
    EXPECT_EQ(nothing.queried, (std::vector<std::string>{"hw.model"}));

    // A second part of 1'000'000 or -1 and a first part of 0 count as no boot time at all, not as
    // an invalid identity.
    for (auto bad : {BootTime{12, 1'000'000}, BootTime{12, -1}, BootTime{0, 5}}) {
        Kernel kernelWithBadBoot;
        kernelWithBadBoot.bootTime = bad;
        EXPECT_EQ(kernelWithBadBoot.provider().captureIdentity(),
                  FanRecoverySystemIdentityCapture(SystemIdentityError::bootTimeUnavailable));
    }
    Kernel dotted;
    // The lookup itself succeeds here; the dot in place of the comma makes the identity invalid.
    dotted.strings["hw.model"] = "Mac16.6";
    EXPECT_EQ(dotted.provider().captureIdentity(), FanRecoverySystemIdentityCapture(SystemIdentityError::invalidIdentity));
    // This kernel gave a valid identity above, so the empty guardian build alone causes the
    // failure.
    EXPECT_EQ(kernel.provider("").captureIdentity(), FanRecoverySystemIdentityCapture(SystemIdentityError::invalidIdentity));
    Kernel longBuild;
    longBuild.strings["kern.osversion"] = std::string(33, '2');
    EXPECT_EQ(longBuild.provider().captureIdentity(), FanRecoverySystemIdentityCapture(SystemIdentityError::invalidIdentity));
    // An 80-character boot identifier is still valid, so the limit that refuses a 33-character OS
    // build does not apply to it.
    EXPECT_TRUE((FanRecoverySystemIdentity{std::string(80, 'b'), "Mac16,6", "25E100", "7"}.isValid()));
}

TEST(FanRecoverySystemIdentityTests, CatalogAdmission) {
    const auto plan = threeFanPlan();  // "Mac16,1"
    const FanRecoverySystemIdentity identity{"boot-12-5", "Mac16,1", "25E100", "7"};
    // Both dates are 100 and the age limit is 2 s: admission at 101 sees a read 1 s old, and
    // admission at 103 sees one 3 s old, which is stale.
    const FanRecoveryReadQualification fresh{"Mac16,1", 3, std::string(64, 'c'),
                                             FanRecoveryModeEvidence{{0, 1, 2}, {}, Date(100)}, Date(100)};
    auto admit = [&](const FanRecoverySystemIdentity& who, const FanRecoveryReadQualification& what,
                     const FanRecoveryAuthorityCatalog& reads, const FanAutomaticRestorationAuthorityCatalog& actuators,
                     Date now = Date(101)) {
        return FanRecoveryCatalogObservationAdmissionPolicy::admit(what, who, reads, actuators, std::nullopt, now, Seconds(2));
    };
    const auto& noReads = FanRecoveryAuthorityCatalog::builtIn();
    const auto& noActuators = FanAutomaticRestorationAuthorityCatalog::builtIn();
    EXPECT_EQ(admit(identity, fresh, noReads, noActuators), SystemIdentityAdmission::readQualifiedNoAuthority());
    EXPECT_EQ(admit(identity, fresh, noReads, noActuators, Date(103)), SystemIdentityAdmission::refused(SystemIdentityReason::staleReadQualification));

    auto invalid = identity;
    // This text also differs from the model in the qualification, so the result shows that
    // validity is checked before the two are compared.
    invalid.modelIdentifier = "Mac16.1";
    EXPECT_EQ(admit(invalid, fresh, noReads, noActuators), SystemIdentityAdmission::refused(SystemIdentityReason::invalidSystemIdentity));
    auto otherModel = identity;
    otherModel.modelIdentifier = "Mac17,7";
    EXPECT_EQ(admit(otherModel, fresh, noReads, noActuators), SystemIdentityAdmission::refused(SystemIdentityReason::systemIdentityMismatch));

    // Both authorities come from the same plan, digest and builds, which is what lets this
    // admission reach Ready.
    const FanRecoveryAuthorityCatalog reads({profileAuthorityFor(plan)});
    const FanAutomaticRestorationAuthorityCatalog actuators({restorationAuthority()});
    auto ready = admit(identity, fresh, reads, actuators);
    // ASSERT ends the test here, because std::get below would throw on any other alternative.
    ASSERT_TRUE(std::holds_alternative<SystemIdentityAdmission::Ready>(ready.value));
    EXPECT_EQ(std::get<SystemIdentityAdmission::Ready>(ready.value).observation.currentBootIdentifier, "boot-12-5");

    // Disagreeing authorities are refused before freshness is looked at.
    auto twoFans = profileAuthorityFor(plan);
    // The profile now says two fans and the restoration plan three. At Date(500) the read is 400 s
    // old, so a freshness check done first would have answered staleReadQualification.
    twoFans.fanCount = 2;
    EXPECT_EQ(admit(identity, fresh, FanRecoveryAuthorityCatalog({twoFans}), actuators, Date(500)),
              SystemIdentityAdmission::refused(SystemIdentityReason::actuatorAuthorityMismatch));
}

}  // namespace
}  // namespace zolvat
