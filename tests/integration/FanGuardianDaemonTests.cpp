// The fan guardian program as launchd would start it: from its bundle, with no argument, its
// socket in the system's folder. It gets a private /run and /var/lib (a mount namespace, so root
// only).

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace zolvat
