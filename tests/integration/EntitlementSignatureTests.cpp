// The application's entitlements are signed into its signature by the build and read back by the
// running program from its own verified signature: builds signed with other entitlements, or whose
// signature cannot be read or verified, fail the check the application runs before it talks to its
// helper.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ProcessLauncher.hpp"
#include "core/helper/ApplicationIPCEntitlements.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

using testing::TemporaryDirectory;

std::string validationOf(const std::filesystem::path& probe) {
    auto child = ProcessLauncher::launch(probe.string(), {}, ProcessLauncher::StandardOutput::pipe);
    std::string output = child.readAllStandardOutput();
    const auto termination = child.waitUntilExit();
    EXPECT_EQ(termination.reason, ProcessTermination::Reason::exit) << probe;
    EXPECT_EQ(termination.status, 0) << probe;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A copy of a signed build in a folder of its own, with its signature beside it.
std::filesystem::path copyOfBuild(const std::filesystem::path& build, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / build.filename();
    std::filesystem::copy_file(build, copy);
    std::filesystem::copy_file(platform::CodeSignature::pathFor(build), platform::CodeSignature::pathFor(copy));
    return copy;
}

TEST(EntitlementSignatureTests, EachSignedBuildIsCheckedByItsOwnEntitlements) {
    const std::filesystem::path builds = ZOLVAT_ENTITLEMENT_BUILDS;
    const struct {
        const char* build;
        ApplicationIPCEntitlementValidation expected;
    } cases[] = {
        {"application", ApplicationIPCEntitlementValidation::valid},
        {"wrong-group", ApplicationIPCEntitlementValidation::applicationGroupMismatch},
        {"sandbox-on", ApplicationIPCEntitlementValidation::appSandboxIncompatible},
        {"no-groups", ApplicationIPCEntitlementValidation::entitlementsUnavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validationOf(builds / c.build / "entitlement_probe"), toString(c.expected)) << c.build;
    }
    // Signed without entitlements.
    EXPECT_EQ(validationOf(ZOLVAT_ENTITLEMENT_PROBE), "entitlementsUnavailable");
}

TEST(EntitlementSignatureTests, AnUnreadableOrUnverifiableSignatureHoldsNoEntitlements) {
    TemporaryDirectory folder("zolvat-entitlements");
    const std::filesystem::path application = std::filesystem::path(ZOLVAT_ENTITLEMENT_BUILDS) / "application" /
                                              "entitlement_probe";

    const auto unsigned_ = copyOfBuild(application, folder / "unsigned");
    std::filesystem::remove(platform::CodeSignature::pathFor(unsigned_));
    const auto altered = copyOfBuild(application, folder / "altered");
    std::ofstream(altered, std::ios::app) << '\0';
    const auto garbled = copyOfBuild(application, folder / "garbled");
    testing::writeTextFile(platform::CodeSignature::pathFor(garbled), "{");
    const auto intact = copyOfBuild(application, folder / "intact");

    for (const auto& build : {unsigned_, altered, garbled}) {
        EXPECT_EQ(validationOf(build), "entitlementsUnavailable") << build;
    }
    EXPECT_EQ(validationOf(intact), "valid");
}

TEST(EntitlementSignatureTests, TheBundledApplicationIsSignedWithItsEntitlements) {
    platform::LinuxCodeIdentityService codeIdentity(testing::buildCodeSigningKey());
    const auto information = codeIdentity.staticCodeSigningInformation(ZOLVAT_BUNDLED_APPLICATION);
    EXPECT_EQ(validateApplicationIPCEntitlements(ApplicationIPCEntitlements::fromSigned(information.entitlements)),
              ApplicationIPCEntitlementValidation::valid);
}

}  // namespace
}  // namespace zolvat
