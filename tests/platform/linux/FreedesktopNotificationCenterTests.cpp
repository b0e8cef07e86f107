// User notifications sent to the notification daemon mock on a private session bus.

#include "platform/linux/FreedesktopNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::waitUntil;

struct Authorization {
    bool granted = false;
    std::string error;
};

Authorization authorize(platform::UserNotificationCenter& center) {
    Authorization answer;
    center.requestAuthorization({true, true, false}, [&](bool granted, std::exception_ptr error) {
        answer.granted = granted;
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::system_error& failure) {
            answer.error = failure.what();
        }
    });
    return answer;
}

class FreedesktopNotificationCenterTests : public testing::PrivateBusTest {
protected:
    std::string notifyCalls() const { return daemon.mock("GetMethodCalls", {"Notify"}); }
    std::size_t notifyCount() const {
        std::string calls = notifyCalls();
        std::size_t count = 0;
        for (auto at = calls.find("<'Zolvat'>"); at != std::string::npos; at = calls.find("<'Zolvat'>", at + 1)) ++count;
        return count;
    }

    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService daemon{sessionBus, testing::DBusMockService::notificationDaemon};
    platform::FreedesktopNotificationCenter center{connect(sessionBus), ""};
};

TEST_F(FreedesktopNotificationCenterTests, ShowsEachRequestAndReplacesOneOfTheSameIdentifier) {
    center.add({"low-battery", "Zolvat — Low Battery", "Battery at 12%.", true});
    ASSERT_TRUE(waitUntil([&] { return center.serverID("low-battery").has_value(); }));
    center.add({"low-battery", "Zolvat — Low Battery", "Battery at 9%.", false});
    center.add({"thermal", "Zolvat — Thermal Warning", "Hot.", true, "temperature-symbolic"});
    ASSERT_TRUE(waitUntil([&] { return notifyCount() == 3; }));

    const std::string calls = notifyCalls();
    // Without an icon of its own a notification carries the application's.
    const std::string first = "<'Zolvat'>, <uint32 0>, <'com.mervadon.zolvat'>, <'Zolvat — Low Battery'>, <'Battery at 12%.'>, <@as []>, <@a{sv} {}>, <-1>";
    const std::string replacement = "<'Zolvat'>, <uint32 " + std::to_string(*center.serverID("low-battery")) +
                                    ">, <'com.mervadon.zolvat'>, <'Zolvat — Low Battery'>, <'Battery at 9%.'>, <@as []>, <{'suppress-sound': <true>}>, <-1>";
    const std::string other = "<'Zolvat'>, <uint32 0>, <'temperature-symbolic'>, <'Zolvat — Thermal Warning'>";
    EXPECT_NE(calls.find(first), std::string::npos) << calls;
    EXPECT_NE(calls.find(replacement), std::string::npos) << calls;
    EXPECT_NE(calls.find(other), std::string::npos) << calls;
}

TEST_F(FreedesktopNotificationCenterTests, AReachableServerCountsAsAllowed) {
    auto answer = authorize(center);
    EXPECT_TRUE(answer.granted);
    EXPECT_EQ(answer.error, "");
}

TEST(FreedesktopNotificationCenterWithoutServerTests, AuthorizationFailsAndRequestsAreDropped) {
    platform::FreedesktopNotificationCenter center(nullptr, "no session bus: No such file or directory");
    center.add({"a", "Title", "Body", true});
    auto answer = authorize(center);
    EXPECT_FALSE(answer.granted);
    EXPECT_EQ(answer.error, "no notification server: no session bus: No such file or directory: " +
                                std::error_code(ENOTCONN, std::generic_category()).message());
}

}  // namespace
}  // namespace zolvat
