// The hardware helper program as launchd would start it: from its bundle, with no argument, its
// socket in the system's folder. The test gives the program a private /run of its own (a mount
// namespace, so root only) and talks to it as the signed application of that bundle.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/Clock.hpp"
#include "core/helper/HardwareHelperEnvelopes.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;
using HelperResponse = HardwareHelperResponse;

HardwareHelperResponseEnvelope exchange(const fs::path& socket, HardwareHelperRequest request) {
    const HardwareHelperRequestEnvelope envelope{UUID::random(), 9, SystemClock::shared().now(), request};
    auto response = testing::exchangeWithHelper(socket, envelope);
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
    testing::TemporaryDirectory varLib{"zolvat-var-lib"};
    // This test program is signed as the application: it stands in the bundle as Zolvat.
    const fs::path bundle = folder / "Zolvat.app";
    testing::copyExecutable(PrivilegedExecutableLayout::currentExecutableURL(), bundle / "Contents/MacOS/Zolvat", true);
    const fs::path helperPath = bundle / "Contents/Resources/ZolvatHardwareHelper";
    testing::copyExecutable(testing::bundledHardwareHelper(), helperPath, true);
    testing::waitUntilCopiesSettle();

    testing::IsolatedDaemon helper(helperPath, run.path(), varLib.path());
    const fs::path socket = run / "zolvat" / PrivilegedServiceIPCIdentity::helperMachService;
    const bool listening = helper.waitForFile(socket);
    if (helper.exitStatus() == testing::IsolatedDaemon::noNamespaceStatus) {
        GTEST_SKIP() << "mount namespaces are not available here";
    }
    ASSERT_TRUE(listening) << testing::readTextFile(run / "ZolvatHardwareHelper.err");
    testing::waitUntilHelperAdmitsThisProgram(socket);

    const auto health = exchange(socket, HardwareHelperRequest::health);
    const auto* reply = health.response.as<HelperResponse::Health>();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->build, "19");
    EXPECT_EQ(reply->protocolVersion, 9);
    EXPECT_EQ(exchange(socket, HardwareHelperRequest::health).response, health.response);

    // This machine has no powermetrics and no SMC (its RAPL counters and hwmon sensors stand in
    // where it has them), and no guardian runs: every failure is a value. Without any RAPL zone the
    // power probe is unsupported on this computer and names no source.
    const auto sensors = exchange(socket, HardwareHelperRequest::readSensors);
    const auto* snapshot = sensors.response.as<HelperResponse::SensorSnapshot>();
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->snapshot.probes.size(), 2u);
    EXPECT_EQ(snapshot->snapshot.probes[0].backend, HardwareSensorBackend::powermetrics);
    if (!std::filesystem::exists("/sys/class/powercap")) {
        EXPECT_EQ(snapshot->snapshot.probes[0].state, HardwareSensorProbeState::unsupportedHardware);
        EXPECT_EQ(snapshot->snapshot.probes[0].source, std::nullopt);
        EXPECT_EQ(snapshot->snapshot.probes[0].sampleCount, 0);
    }
    EXPECT_EQ(snapshot->snapshot.probes[1].source, HardwareSensorSource::hwmon);
    // A computer without any hwmon chip has none of these sensors.
    if (!std::filesystem::exists("/sys/class/hwmon")) {
        EXPECT_EQ(snapshot->snapshot.probes[1].state, HardwareSensorProbeState::unsupportedHardware);
    }
    const auto guardian = exchange(socket, HardwareHelperRequest::guardianHealth);
    const auto* relayed = guardian.response.as<HelperResponse::GuardianHealth>();
    ASSERT_NE(relayed, nullptr);
    EXPECT_EQ(relayed->evidence.state, FanGuardianRelayState::unavailable);
    EXPECT_EQ(helper.exitStatus(), std::nullopt);
}

}  // namespace
}  // namespace zolvat
