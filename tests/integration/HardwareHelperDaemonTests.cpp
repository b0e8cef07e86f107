// The hardware helper program as launchd would start it: from its bundle, with no argument, its
// socket in the system's folder. The test gives the program a private /run of its own (a mount
// namespace, so root only) and talks to it as the signed application of that bundle.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/Clock.hpp"
#include "base/Coding.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "tests/daemons/shared/ServiceSocketExchange.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using Response = HardwareHelperResponse;
constexpr int kNoNamespace = 97;

// Starts `helper` with `run` mounted over /run for it alone; stops it at destruction.
class IsolatedHelper {
public:
    IsolatedHelper(const fs::path& helper, const fs::path& run) {
        const std::string program = helper.string();
        const std::string runFolder = run.string();
        const std::string errorLog = (run / "helper.err").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int log = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) ::dup2(log, STDERR_FILENO);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(runFolder.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) {
                ::_exit(kNoNamespace);
            }
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            char* const envp[] = {nullptr};
            ::execve(program.c_str(), argv, envp);
            ::_exit(127);
        }
    }
    ~IsolatedHelper() {
        if (pid_ <= 0) return;
        if (!exitStatus_) ::kill(pid_, SIGKILL);
        int status = 0;
        if (!exitStatus_) ::waitpid(pid_, &status, 0);
    }

    // The exit status once the program has ended; none while it runs.
    std::optional<int> exitStatus() {
        if (exitStatus_) return exitStatus_;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

HardwareHelperResponseEnvelope exchange(const fs::path& socket, HardwareHelperRequest request) {
    const HardwareHelperRequestEnvelope envelope{UUID::random(), 9, SystemClock::shared().now(), request};
    const auto answer = testing::exchangeOnce(socket, encodeJSON(envelope));
    if (!answer) throw std::runtime_error("the helper closed the session unanswered");
    auto response = decodeJSON<HardwareHelperResponseEnvelope>(*answer);
    EXPECT_EQ(response.requestID, envelope.requestID);
    return response;
}

TEST(HardwareHelperDaemonTests, AHelperOutsideAnApplicationBundleFailsAtStart) {
    testing::TemporaryDirectory folder{"zolvat-helper-layout"};
    const fs::path loose = folder / "ZolvatHardwareHelper";
    testing::copyExecutable(testing::bundledHardwareHelper(), loose, true);
    testing::ChildProcess helper(loose, {});
    const auto result = helper.finish(std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.error, "Zolvat helper failed: unexpectedExecutableLayout\n");
}

TEST(HardwareHelperDaemonTests, TheBundledHelperServesTheSignedApplicationOfItsBundle) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the helper a private /run";
    testing::TemporaryDirectory folder{"zolvat-helper"};
    testing::TemporaryDirectory run{"zolvat-run"};
    // This test program is signed as the application: it stands in the bundle as Zolvat.
    const fs::path bundle = folder / "Zolvat.app";
    testing::copyExecutable(PrivilegedExecutableLayout::currentExecutableURL(), bundle / "Contents/MacOS/Zolvat", true);
    const fs::path helperPath = bundle / "Contents/Resources/ZolvatHardwareHelper";
    testing::copyExecutable(testing::bundledHardwareHelper(), helperPath, true);

    IsolatedHelper helper(helperPath, run.path());
    const fs::path socket = run / "zolvat" / PrivilegedServiceIPCIdentity::helperMachService;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(socket) && !helper.exitStatus() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (helper.exitStatus() == kNoNamespace) GTEST_SKIP() << "mount namespaces are not available here";
    ASSERT_TRUE(fs::exists(socket)) << testing::readTextFile(run / "helper.err");

    const auto health = exchange(socket, HardwareHelperRequest::health);
    const auto* reply = health.response.as<Response::Health>();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->build, "19");
    EXPECT_EQ(reply->protocolVersion, 9);
    EXPECT_EQ(exchange(socket, HardwareHelperRequest::health).response, health.response);

    // This machine has neither powermetrics nor an SMC, and no guardian runs: every failure is a value.
    const auto sensors = exchange(socket, HardwareHelperRequest::readSensors);
    const auto* snapshot = sensors.response.as<Response::SensorSnapshot>();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->snapshot.probes.size(), 2u);
    EXPECT_EQ(snapshot->snapshot.probes[0].backend, HardwareSensorBackend::powermetrics);
    EXPECT_EQ(snapshot->snapshot.probes[0].state, HardwareSensorProbeState::unavailable);
    EXPECT_NE(snapshot->snapshot.probes[1].state, HardwareSensorProbeState::qualified);
    const auto guardian = exchange(socket, HardwareHelperRequest::guardianHealth);
    const auto* relayed = guardian.response.as<Response::GuardianHealth>();
    ASSERT_NE(relayed, nullptr);
    EXPECT_EQ(relayed->evidence.state, FanGuardianRelayState::unavailable);
    EXPECT_EQ(helper.exitStatus(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
