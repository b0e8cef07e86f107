#include "platform/PeerProcessIntegrity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat::platform {
namespace {

namespace fs = std::filesystem;
using Finding = PeerProcessFinding;

// The token of `pid` once it runs `program`. The kernel names the new program a moment before it
// places the program's environment, and /proc shows an empty one in between.
PeerAuditToken runningToken(pid_t pid, const fs::path& program) {
    const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
    const fs::path environment = "/proc/" + std::to_string(pid) + "/environ";
    const fs::path resolved = fs::canonical(program);
    EXPECT_TRUE(testing::waitUntil([&] {
        std::error_code error;
        return fs::read_symlink(exe, error) == resolved && !testing::readTextFile(environment).empty();
    }));
    return {pid, static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()),
            processStartTime(pid).value_or(0)};
}

TEST(PeerProcessIntegrity, RefusesLoaderVariablesATracerAndCodeFromElsewhere) {
    const fs::path sleep = fs::canonical("/bin/sleep");
    const PeerProcessIntegrity beside({});

    // Its own program lies outside the system's libraries, and is the code its signature covers.
    testing::ChildProcess plain(sleep, {"10"});
    const auto plainToken = runningToken(plain.pid(), sleep);
    EXPECT_EQ(beside.examine(plainToken), Finding::intact);
    // A pid that names another process than the token's.
    EXPECT_EQ(beside.examine({plainToken.pid, plainToken.userID, plainToken.groupID, plainToken.startTime + 1}),
              Finding::unavailable);

    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "GCONV_PATH"}) {
        testing::ChildProcess injected(sleep, {"10"}, {{variable, "/nonexistent"}});
        EXPECT_EQ(beside.examine(runningToken(injected.pid(), sleep)), Finding::loaderVariable) << variable;
    }

    // A library loaded from a folder of no one's trust (here through the loader, whose variable
    // is then cleared from the record of its start).
    testing::TemporaryDirectory folder{"zolvat-integrity"};
    const fs::path library = folder / "libinjected.so";
    const fs::path source = folder / "injected.c";
    testing::writeTextFile(source, "int injected(void) { return 1; }\n");
    testing::ChildProcess compile("/usr/bin/cc", {"-shared", "-fPIC", "-o", library.string(), source.string()});
    ASSERT_EQ(compile.finish().exitStatus, 0);
    testing::ChildProcess elsewhere("/usr/bin/python3",
                                    {"-c", "import ctypes, sys, time; ctypes.CDLL(sys.argv[1]); print(1, flush=True); "
                                           "time.sleep(10)",
                                     library.string()});
    ASSERT_TRUE(elsewhere.waitForOutputLines(1));
    const auto loaded = runningToken(elsewhere.pid(), fs::canonical("/proc/" + std::to_string(elsewhere.pid()) + "/exe"));
    EXPECT_EQ(beside.examine(loaded), Finding::foreignCode);
    EXPECT_EQ(PeerProcessIntegrity({folder.path()}).examine(loaded), Finding::intact);

    // The shell prints its pid and becomes the traced program.
    testing::ChildProcess traced("/usr/bin/strace", {"-o", "/dev/null", "/bin/sh", "-c", "echo $$; exec /bin/sleep 10"});
    ASSERT_TRUE(traced.waitForOutputLines(1));
    const pid_t tracee = std::stoi(traced.outputSoFar());
    EXPECT_EQ(beside.examine(runningToken(tracee, sleep)), Finding::traced);
}

TEST(PeerProcessIntegrity, LoaderVariablesAreKnownByName) {
    EXPECT_TRUE(PeerProcessIntegrity::isLoaderVariable("LD_PRELOAD=/tmp/x.so"));
    EXPECT_TRUE(PeerProcessIntegrity::isLoaderVariable("LD_AUDIT="));
    EXPECT_TRUE(PeerProcessIntegrity::isLoaderVariable("GLIBC_TUNABLES=glibc.rtld.x=1"));
    EXPECT_FALSE(PeerProcessIntegrity::isLoaderVariable("OLD_PRELOAD=x"));
    EXPECT_FALSE(PeerProcessIntegrity::isLoaderVariable("HOME=/LD_PRELOAD"));
}

}  // namespace
}  // namespace zolvat::platform
