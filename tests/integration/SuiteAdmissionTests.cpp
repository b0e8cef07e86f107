// The suite as installed: the hardware helper runs as root from a root-owned bundle with its
// socket in a root-only folder, and the application's transport runs as the user who installed
// the suite. This test program, signed as the application, plays that application: the parent
// (root) lays out the bundle and starts the helper, and runs copies of itself under other uids,
// where SuiteClient sends one request and prints what came of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "app/ZolvatApplicationServices.hpp"
#include "app/hardware/HardwareHelperTransport.hpp"
#include "base/Clock.hpp"
#include "base/MainLoop.hpp"
#include "core/helper/PrivilegedExecutableLayout.hpp"
#include "core/helper/PrivilegedServiceIPCIdentity.hpp"
#include "core/helper/PrivilegedServiceSession.hpp"
#include "platform/LinuxCodeIdentityService.hpp"
#include "tests/integration/IntegrationFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/CodeSigningFixtures.hpp"
#include "tests/support/FolderForOtherUsers.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

namespace fs = std::filesystem;

constexpr const char* socketFolderVariable = "ZOLVAT_TEST_SUITE_SOCKET_FOLDER";
// "transport" (the application's own) or "raw" (frames written by hand, no check of the helper).
constexpr const char* clientVariable = "ZOLVAT_TEST_SUITE_CLIENT";

// Runs only inside a copy started by SuiteAdmission: prints "admitted" or "refused: <why>".
TEST(SuiteClient, SendsOneRequestToTheHelper) {
    const char* socketFolder = std::getenv(socketFolderVariable);
    const char* client = std::getenv(clientVariable);
    if (socketFolder == nullptr || client == nullptr) GTEST_SKIP() << "run by SuiteAdmission only";
    const fs::path self = PrivilegedExecutableLayout::currentExecutableURL();
    const fs::path bundle = ZolvatApplicationServices::mainBundleURL(self);
    if (std::string_view(client) == "raw") {
        try {
            testing::exchangeWithHelper(fs::path(socketFolder) / PrivilegedServiceIPCIdentity::helperMachService,
                                        {UUID::random(), 9, SystemClock::shared().now(),
                                         HardwareHelperRequest::capabilities});
            std::cout << "admitted" << std::endl;
        } catch (const std::exception& error) {
            std::cout << "refused: " << error.what() << std::endl;
        }
        return;
    }
    platform::LinuxCodeIdentityService codeIdentity(testing::buildCodeSigningKey());
    UnixPrivilegedServiceConnector connector(socketFolder, codeIdentity, self);
    MainLoop loop;
    const fs::path helper = bundle / "Contents/Resources/ZolvatHardwareHelper";
    // The test's root-owned bundle is where the suite is installed.
    HardwareHelperTransport transport(loop, connector, codeIdentity, helper, helper);
    transport.send(HardwareHelperRequest::capabilities, [&loop](HardwareHelperTransport::Result result) {
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            std::cout << "refused: " << hardwareHelperErrorText(*error) << std::endl;
        } else {
            std::cout << "admitted" << std::endl;
        }
        loop.stop();
    });
    loop.run();
}

class SuiteAdmission : public ::testing::Test {
protected:
    static constexpr uid_t installingUser = 64101;
    static constexpr uid_t otherUser = 64102;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper and other users' programs";
        // The users' programs reach the bundle and the socket through the shared folder.
        work.copyProgram(PrivilegedExecutableLayout::currentExecutableURL(), application.lexically_relative(work.path()),
                         Signature::copied);
        work.copyProgram(testing::bundledHardwareHelper(), helper.lexically_relative(work.path()), Signature::copied);
    }

    enum class Tracing { none, traced };

    // The copy at `program` run as `user` (with `environment` added, and under a tracer when
    // asked); what it printed.
    std::string request(const fs::path& program, uid_t user, const std::string& client = "transport",
                        std::map<std::string, std::string> environment = {}, Tracing tracing = Tracing::none) {
        const std::string id = std::to_string(user);
        std::vector<std::string> arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program.string(),
                                              "--gtest_filter=SuiteClient.*", "--gtest_brief=1"};
        fs::path launcher = "/usr/bin/setpriv";
        if (tracing == Tracing::traced) {
            arguments.insert(arguments.begin(), {"-f", "-o", "/dev/null", launcher.string()});
            launcher = "/usr/bin/strace";
            // The leak checker cannot run under a tracer and would fail the traced copy's exit.
            const char* sanitizer = std::getenv("ASAN_OPTIONS");
            environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
        }
        environment[socketFolderVariable] = socketFolder.string();
        environment[clientVariable] = client;
        testing::ChildProcess child(launcher, arguments, environment);
        const auto result = child.finish(std::chrono::seconds(60));
        EXPECT_EQ(result.exitStatus, 0) << result.error;
        if (result.output.find("admitted\n") != std::string::npos) return "admitted";
        if (result.output.find("refused: ") != std::string::npos) return "refused";
        return "no answer: " + result.output + result.error;
    }

    using Signature = testing::FolderForOtherUsers::Signature;
    testing::FolderForOtherUsers work{"zolvat-suite"};
    const fs::path bundle = work / "Zolvat.app";
    const fs::path application = bundle / "Contents/MacOS/Zolvat";
    const fs::path helper = bundle / "Contents/Resources/ZolvatHardwareHelper";
    const fs::path socketFolder = work / "run";
};

TEST_F(SuiteAdmission, TheInstallingUsersApplicationReachesTheRootHelperAndNobodyElseDoes) {
    testing::ChildProcess daemon(helper, {"--socket-folder", socketFolder.string(), "--application-user",
                                          std::to_string(installingUser)});
    const fs::path socket = socketFolder / PrivilegedServiceIPCIdentity::helperMachService;
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(socket); })) << daemon.finish().error;

    EXPECT_EQ(request(application, installingUser), "admitted");
    EXPECT_EQ(request(application, otherUser), "refused");

    const fs::path unsigned_ = work.copyProgram(application, "Unsigned.app/Contents/MacOS/Zolvat", Signature::left);
    EXPECT_EQ(request(unsigned_, installingUser, "raw"), "refused");
    // The signed copy itself, written by hand, still passes: the refusal above is the signature's.
    EXPECT_EQ(request(application, installingUser, "raw"), "admitted");

    // The file at the helper's place handed to the user, who could then have replaced it.
    ASSERT_EQ(::chown(helper.c_str(), installingUser, installingUser), 0);
    EXPECT_EQ(request(application, installingUser), "refused");
    ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
    EXPECT_EQ(request(application, installingUser), "admitted");
}

TEST_F(SuiteAdmission, TheHelperRefusesTheApplicationWithCodePutIntoIt) {
    testing::ChildProcess daemon(helper, {"--socket-folder", socketFolder.string(), "--application-user",
                                          std::to_string(installingUser)});
    const fs::path socket = socketFolder / PrivilegedServiceIPCIdentity::helperMachService;
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(socket); })) << daemon.finish().error;

    // The signed application itself, its file untouched: only its process tells. (The first
    // request waits for the helper to hash the fresh copy, which only the transport waits out.)
    EXPECT_EQ(request(application, installingUser), "admitted");
    EXPECT_EQ(request(application, installingUser, "raw"), "admitted");
    for (const char* variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"}) {
        EXPECT_EQ(request(application, installingUser, "raw", {{variable, "libm.so.6"}}), "refused") << variable;
    }
    EXPECT_EQ(request(application, installingUser, "raw", {}, Tracing::traced), "refused");
}

}  // namespace
}  // namespace zolvat
