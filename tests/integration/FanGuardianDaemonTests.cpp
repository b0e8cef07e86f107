// The fan guardian program as launchd would start it, alone and beside the hardware helper: from
// its bundle, with no argument, its socket in the system's folder. Each daemon gets a private
// /run and /var/lib (a mount namespace, so root only); the test talks to the helper as the signed
// application of that bundle.

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/Clock.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/HardwareHelperProtocolValidator.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using RelayedResponse = HardwareHelperResponse;

// A test bundle and the folders its daemons see as /run and /var/lib.
struct SuiteFolders {
    testing::TemporaryDirectory root{"zolvat-suite"};
    testing::TemporaryDirectory run{"zolvat-run"};
    testing::TemporaryDirectory varLib{"zolvat-var-lib"};
    fs::path bundle = root / "Zolvat.app";
    fs::path guardian = bundle / "Contents/Resources/ZolvatFanGuardian";
    fs::path helper = bundle / "Contents/Resources/ZolvatHardwareHelper";

    fs::path socket(const char* service) const { return run / "zolvat" / service; }
    std::string errors(const fs::path& program) const {
        return testing::readTextFile(run / (program.filename().string() + ".err"));
    }
};

HardwareHelperRequestEnvelope requestOf(HardwareHelperRequest kind) {
    return {UUID::random(), 9, SystemClock::shared().now(), kind};
}

TEST(FanGuardianDaemonTests, WithoutItsSignedHelperBesideItTheGuardianFailsBeforeListening) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the guardian a private /run";
    for (bool unsignedHelper : {false, true}) {
        SCOPED_TRACE(unsignedHelper ? "an unsigned helper" : "no helper");
        SuiteFolders folders;
        testing::copyExecutable(testing::bundledFanGuardian(), folders.guardian, true);
        if (unsignedHelper) testing::copyExecutable(testing::bundledHardwareHelper(), folders.helper, false);

        testing::IsolatedDaemon guardian(folders.guardian, folders.run.path(), folders.varLib.path());
        EXPECT_FALSE(guardian.waitForFile(folders.socket(PrivilegedServiceIPCIdentity::guardianMachService)));
        if (guardian.exitStatus() == testing::IsolatedDaemon::noNamespaceStatus) {
            GTEST_SKIP() << "mount namespaces are not available here";
        }
        EXPECT_EQ(guardian.exitStatus(), 1);
        EXPECT_EQ(folders.errors(folders.guardian), "Zolvat fan guardian failed to activate.\n");
    }
}

// The fault sits between the two daemons: the guardian writes the shape report, the helper holds
// it to its own build before relaying it. The guardian runs on a simulated fan Mac, as this
// machine has no SMC to read.
TEST(FanGuardianDaemonTests, TheGuardiansRecoveryShapeReachesTheApplicationThroughTheHelper) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the daemons a private /run";
    SuiteFolders folders;
    // This test program is signed as the application: it stands in the bundle as Zolvat.
    testing::copyExecutable(PrivilegedExecutableLayout::currentExecutableURL(),
                            folders.bundle / "Contents/MacOS/Zolvat", true);
    testing::copyExecutable(testing::bundledHardwareHelper(), folders.helper, true);
    testing::copyExecutable(testing::simulatedFanGuardian(), folders.guardian, true);
    // The helper waits 0.75 s for the guardian's health, as specified; on a loaded machine a
    // guardian hashing a fresh copy of the helper at each connection misses that wait.
    testing::waitUntilCopiesSettle();

    testing::IsolatedDaemon guardian(folders.guardian, folders.run.path(), folders.varLib.path());
    const bool guardianListens = guardian.waitForFile(folders.socket(PrivilegedServiceIPCIdentity::guardianMachService));
    if (guardian.exitStatus() == testing::IsolatedDaemon::noNamespaceStatus) {
        GTEST_SKIP() << "mount namespaces are not available here";
    }
    ASSERT_TRUE(guardianListens) << folders.errors(folders.guardian);
    testing::IsolatedDaemon helper(folders.helper, folders.run.path(), folders.varLib.path());
    const fs::path socket = folders.socket(PrivilegedServiceIPCIdentity::helperMachService);
    ASSERT_TRUE(helper.waitForFile(socket)) << folders.errors(folders.helper);

    testing::waitUntilHelperAdmitsThisProgram(socket);

    // What the application learns first: the helper's build and the guardian it relays.
    const auto health = testing::exchangeWithHelper(socket, requestOf(HardwareHelperRequest::health));
    const auto* helperHealth = health.response.as<RelayedResponse::Health>();
    ASSERT_NE(helperHealth, nullptr);
    // The helper waits 0.75 s for the guardian, whose first check of the helper hashes it; on a
    // loaded machine that can miss the wait once, and the guardian's cached verdict meets the next.
    HardwareHelperResponseEnvelope relayedHealth;
    const RelayedResponse::GuardianHealth* guardianHealth = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        relayedHealth = testing::exchangeWithHelper(socket, requestOf(HardwareHelperRequest::guardianHealth));
        guardianHealth = relayedHealth.response.as<RelayedResponse::GuardianHealth>();
        if (guardianHealth == nullptr || guardianHealth->evidence.state == FanGuardianRelayState::verified) break;
    }
    ASSERT_NE(guardianHealth, nullptr);
    ASSERT_EQ(guardianHealth->evidence.state, FanGuardianRelayState::verified);
    ASSERT_TRUE(guardianHealth->evidence.health);

    const auto request = requestOf(HardwareHelperRequest::guardianRecoveryShape);
    const auto response = testing::exchangeWithHelper(socket, request);
    EXPECT_NO_THROW(HardwareHelperProtocolValidator::validate(response, request, SystemClock::shared().now()));
    const auto* relayed = response.response.as<RelayedResponse::GuardianRecoveryShape>();
    ASSERT_NE(relayed, nullptr);
    ASSERT_EQ(relayed->evidence.state, FanGuardianRecoveryShapeRelayState::verified);
    ASSERT_TRUE(relayed->evidence.evidence);
    // The application's soundness check: the same guardian, and a report made for this helper.
    const auto& shape = *relayed->evidence.evidence;
    EXPECT_EQ(shape.guardianInstanceID, guardianHealth->evidence.health->instanceID);
    EXPECT_EQ(shape.guardianBuild, guardianHealth->evidence.health->build);
    EXPECT_EQ(shape.report.helperBuild, helperHealth->build);
    EXPECT_EQ(shape.report.fanCount, 2);
    EXPECT_EQ(guardian.exitStatus(), std::nullopt);
    EXPECT_EQ(helper.exitStatus(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
