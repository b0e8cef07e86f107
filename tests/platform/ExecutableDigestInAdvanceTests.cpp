/*
 * Checks a digest of an executable that is taken ahead of need and handed out only while the file
 * is still the version that was read. The first test asks for digests directly, with matching,
 * altered, too recent and missing files. The second gives the digest to the Linux identity service
 * and replaces the file afterwards, to show that a stale digest cannot make new contents pass.
 */
#include "platform/ExecutableDigestInAdvance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/Clock.hpp"
#include "base/Crypto.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/linux/LinuxCodeIdentityService.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ThrownCase.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;

class ExecutableDigestInAdvanceTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder{"zolvat-digest-in-advance"};
    fs::path tool = folder / "tool";
    // A day ahead of the files' change times: every version written here has settled.
    ManualClock settledClock{SystemClock::shared().now() + 86400.0};

    // The stream is a temporary, so it is closed and its bytes are written out by the end of the
    // statement. Truncating rewrites the file in place, which keeps its inode.
    void write(const std::string& content) { std::ofstream(tool, std::ios::binary | std::ios::trunc) << content; }
    // A function that returns a value cannot use ASSERT_EQ, so a failed stat is reported and the
    // zeroed status is used.
    ExecutableFileVersion versionOnDisk() const {
        struct stat status {};
        EXPECT_EQ(::stat(tool.c_str(), &status), 0);
        return ExecutableFileVersion::of(status);
    }
};

TEST_F(ExecutableDigestInAdvanceTests, HandsOutTheDigestOnlyForTheSettledVersionItRead) {
    write("tool build 1");
    const ExecutableFileVersion read = versionOnDisk();
    ExecutableDigestInAdvance inAdvance(tool, settledClock);
    EXPECT_EQ(inAdvance.digestOf(read), Crypto::sha256(std::string_view("tool build 1")));

    ExecutableFileVersion other = read;
    other.changeNanoseconds += 1;
    EXPECT_EQ(inAdvance.digestOf(other), std::nullopt);

    // Written just now by the clock: a change within the same tick could keep the version.
    ManualClock unsettledClock{SystemClock::shared().now()};
    ExecutableDigestInAdvance tooFresh(tool, unsettledClock);
    EXPECT_EQ(tooFresh.digestOf(read), std::nullopt);

    // A file that cannot be read does not make the construction throw; the object simply has no
    // digest to give.
    ExecutableDigestInAdvance missing(folder / "nothing", settledClock);
    EXPECT_EQ(missing.digestOf(read), std::nullopt);
}

TEST_F(ExecutableDigestInAdvanceTests, AFileChangedAfterItsDigestWasTakenIsVerifiedAfresh) {
    P256SigningPrivateKey key = P256SigningPrivateKey::generate();
    write("tool build 1");
    testing::signExecutable(tool, "com.mervadon.zolvat", "K7QZ4WX2PM", key);
    auto inAdvance = std::make_shared<const ExecutableDigestInAdvance>(tool, settledClock);
    LinuxCodeIdentityService service(key.publicKey(), settledClock, inAdvance);

    EXPECT_EQ(service.staticCodeSigningInformation(tool).codeDirectoryHash,
              Crypto::sha256(std::string_view("tool build 1")));

    // Same size, new contents: the digest taken of the old version no longer speaks for the file.
    write("tool build 2");
    // Both contents are 12 bytes long and share an inode, so only the times can tell them apart.
    // Setting the modification time an hour back makes it differ even if both writes fell within
    // one tick of the file system's clock.
    fs::last_write_time(tool, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The signature still names the digest of "tool build 1", so hashing the file again finds a
    // mismatch. Had the digest taken earlier been used, the call would have succeeded.
    EXPECT_EQ(testing::thrownCase<CodeIdentityError>([&] { service.staticCodeSigningInformation(tool); }),
              CodeIdentityError::Case::codeInvalid);
}

}  // namespace
}  // namespace zolvat::platform
