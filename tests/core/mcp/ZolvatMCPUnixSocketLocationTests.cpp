/*
 * Checks that preparing the socket location creates its folder for the owner alone and returns the
 * path of the socket inside it, and that a folder with wider permissions is then refused.
 */
#include "core/mcp/ZolvatMCPUnixSocketLocation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fan/FanRecoveryJournalProvisioner.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

TEST(ZolvatMCPUnixSocketLocationTests, ProvisionsTheOwnerOnlyFolderAndNamesTheSocket) {
    testing::TemporaryDirectory folder("zolvat-location");
    // The expected owner is the user running the test, so only the permissions can be at fault
    // later on.
    ZolvatMCPUnixSocketLocation location{folder.path(), ::geteuid(), ::getegid()};
    EXPECT_EQ(location.prepareSocketURL(), folder / "Zolvat-MCP/bridge-v1.sock");
    EXPECT_EQ(ZolvatMCPUnixSocketLocation::socketURL(folder.path()), folder / "Zolvat-MCP/bridge-v1.sock");
    struct stat status {};
    ASSERT_EQ(::lstat((folder / "Zolvat-MCP").c_str(), &status), 0);
    // The mask 07777 also covers the set-user, set-group and sticky bits, so none of them may be
    // set either.
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // An existing folder is judged, not repaired.
    ASSERT_EQ(::chmod((folder / "Zolvat-MCP").c_str(), 0755), 0);
    try {
        location.prepareSocketURL();
        FAIL() << "a folder others can read was accepted";
    } catch (const FanRecoveryJournalProvisioningError& error) {
        EXPECT_EQ(error.kind(), FanRecoveryJournalProvisioningError::Case::componentPermissionsMismatch);
    }
}

}  // namespace
}  // namespace zolvat
