// User notifications sent to the notification daemon mock on a private session bus.

#include "platform/linux/FreedesktopNotificationCenter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "tests/platform/linux/LinuxPlatformFixtures.hpp"
#include "tests/support/WaitUntil.hpp"

namespace zolvat {
namespace {

using testing::waitUntil;

// What the authorization callback reported; error stays empty if it came without an exception.
struct Authorization {
    bool granted = false;
    std::string error;
};

// The callback writes to a local by reference and the result is returned straight away, so this
// relies on requestAuthorization() answering before it returns. An exception other than
// std::system_error is not caught here.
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

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching resumes one byte after each match's start, so overlapping matches would count too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The daemon mock is up before the center connects to the bus, which the order of the members
// ensures.
class FreedesktopNotificationCenterTests : public testing::PrivateBusTest {
protected:
    std::string notifyCalls() const { return daemon.mock("GetMethodCalls", {"Notify"}); }
    // Counts the application name argument, one per Notify call. Titles such as 'Zolvat — Low
    // Battery' do not match, because the closing quote must follow the name directly.
    std::size_t notifyCount() const { return occurrences(notifyCalls(), "<'Zolvat'>"); }

    testing::PrivateMessageBus sessionBus;
    testing::DBusMockService daemon{sessionBus, testing::DBusMockService::notificationDaemon};
    platform::FreedesktopNotificationCenter center{connect(sessionBus), ""};
};

TEST_F(FreedesktopNotificationCenterTests, ShowsEachRequestAndReplacesOneOfTheSameIdentifier) {
    center.add({"low-battery", "Zolvat — Low Battery", "Battery at 12%.", true});
    // The second request can name the notification it replaces once the server has numbered the
    // first, so the test waits for that.
    ASSERT_TRUE(waitUntil([&] { return center.serverID("low-battery").has_value(); }));
    center.add({"low-battery", "Zolvat — Low Battery", "Battery at 9%.", false});
    center.add({"thermal", "Zolvat — Thermal Warning", "Hot.", true, "temperature-symbolic"});
    ASSERT_TRUE(waitUntil([&] { return notifyCount() == 3; }));

    const std::string calls = notifyCalls();
    // Without an icon of its own a notification carries the application's.
    const std::string first = "<'Zolvat'>, <uint32 0>, <'com.mervadon.zolvat'>, <'Zolvat — Low Battery'>, <'Battery at 12%.'>, <@as []>, <@a{sv} {}>, <-1>";
    // The second argument is the number to replace, where 0 asks for a new notification. The
    // server keeps the number on replacement, so it can still be read here. A request whose sound
    // flag is false carries the suppress-sound hint.
    const std::string replacement = "<'Zolvat'>, <uint32 " + std::to_string(*center.serverID("low-battery")) +
                                    ">, <'com.mervadon.zolvat'>, <'Zolvat — Low Battery'>, <'Battery at 9%.'>, <@as []>, <{'suppress-sound': <true>}>, <-1>";
    const std::string other = "<'Zolvat'>, <uint32 0>, <'temperature-symbolic'>, <'Zolvat — Thermal Warning'>";
    EXPECT_NE(calls.find(first), std::string::npos) << calls;
    EXPECT_NE(calls.find(replacement), std::string::npos) << calls;
    EXPECT_NE(calls.find(other), std::string::npos) << calls;
}

// The server's own answers: a click on an action, and a close by the server or the user.
class FreedesktopNotificationResponseTests : public FreedesktopNotificationCenterTests {
protected:
    // The observer stores responses under the lock while the test polls received() for them.
    FreedesktopNotificationResponseTests() {
        center.addResponseObserver([this](const platform::UserNotificationResponse& response) {
            std::lock_guard guard(lock);
            responses.push_back(response);
        });
    }
    // Hands out a copy, so the caller can compare it after the lock is released.
    std::vector<platform::UserNotificationResponse> received() const {
        std::lock_guard guard(lock);
        return responses;
    }
    // Waits for the server's number. EXPECT_TRUE does not end the test, so a missing number
    // becomes 0 instead of an access to an empty optional.
    std::uint32_t shown(const std::string& identifier) {
        EXPECT_TRUE(waitUntil([&] { return center.serverID(identifier).has_value(); }));
        return center.serverID(identifier).value_or(0);
    }
    // Both signals start with the notification's number. ActionInvoked adds the action's key as a
    // string, NotificationClosed the reason as a number, hence the two signatures.
    void emit(const std::string& signal, const std::string& arguments) {
        daemon.mock("EmitSignal", {"org.freedesktop.Notifications", signal,
                                   signal == "ActionInvoked" ? "us" : "uu", arguments});
    }
    std::string closeCalls() const { return daemon.mock("GetMethodCalls", {"CloseNotification"}); }

    mutable std::mutex lock;
    std::vector<platform::UserNotificationResponse> responses;
};

TEST_F(FreedesktopNotificationResponseTests, ShowsTheActionsAndTellsWhichOneWasChosenAndWhenTheServerClosesIt) {
    using Response = platform::UserNotificationResponse;
    // On the bus the actions are one flat list in which keys and labels alternate, as the search
    // below expects.
    center.add({"countdown", "Sleeping soon", "In 30 s.", true, "", {{"cancel", "Cancel"}, {"open", "Open Zolvat"}}});
    center.add({"other", "Other", "Body", true});
    const auto countdown = shown("countdown");
    const auto other = shown("other");
    EXPECT_NE(notifyCalls().find("<['cancel', 'Cancel', 'open', 'Open Zolvat']>"), std::string::npos) << notifyCalls();

    emit("ActionInvoked", "[<uint32 " + std::to_string(countdown) + ">, <'cancel'>]");
    // A number the application never showed is some other program's notification.
    emit("ActionInvoked", "[<uint32 999>, <'cancel'>]");
    // Reason 2 is a dismissal by the user; reason 1, in the next signal, is an expiry.
    emit("NotificationClosed", "[<uint32 " + std::to_string(countdown) + ">, <uint32 2>]");
    emit("NotificationClosed", "[<uint32 " + std::to_string(other) + ">, <uint32 1>]");
    // Four signals were sent but three responses are expected. The one for 999 went out before
    // both closings, so it would show up in the list if it were let through.
    ASSERT_TRUE(waitUntil([&] { return received().size() == 3; }));
    EXPECT_EQ(received(), (std::vector<Response>{
                              {"countdown", Response::ActionInvoked{"cancel"}},
                              {"countdown", Response::Closed{platform::UserNotificationCloseReason::dismissed}},
                              {"other", Response::Closed{platform::UserNotificationCloseReason::expired}},
                          }));
    // Closed notifications are forgotten: a later click under their numbers is not theirs.
    EXPECT_FALSE(center.serverID("countdown").has_value());
}

TEST_F(FreedesktopNotificationResponseTests, AWithdrawnNotificationIsClosedEvenBeforeTheServerHasNumberedIt) {
    center.add({"shown", "Shown", "Body", true, "", {{"cancel", "Cancel"}}});
    // The number is needed later, when the center has already forgotten the notification.
    const auto shownID = shown("shown");
    center.withdraw("shown");
    // Withdrawn at once after the request: closed when the server answers it.
    center.add({"fresh", "Fresh", "Body", true});
    // No wait in between: the center may not know the number yet, so it has to remember the
    // withdrawal and close the notification once the number arrives.
    center.withdraw("fresh");
    // An identifier that was never added must cause no CloseNotification call; the count of two
    // below relies on that.
    center.withdraw("never-shown");
    // The mock logs each call's arguments alone: "[<1>]".
    ASSERT_TRUE(waitUntil([&] { return occurrences(closeCalls(), "[<") == 2; })) << closeCalls();
    const std::string closes = closeCalls();
    EXPECT_NE(closes.find("[<" + std::to_string(shownID) + ">]"), std::string::npos) << closes;
    // The mock numbers notifications in sequence, so "fresh" received the number after that of
    // "shown".
    EXPECT_NE(closes.find("[<" + std::to_string(shownID + 1) + ">]"), std::string::npos) << closes;
    EXPECT_FALSE(center.serverID("shown").has_value());
    EXPECT_FALSE(center.serverID("fresh").has_value());

    // The closing the server reports for a withdrawn one is the application's own doing.
    emit("NotificationClosed", "[<uint32 " + std::to_string(shownID) + ">, <uint32 3>]");
    center.add({"after", "After", "Body", true});
    shown("after");
    // This one was not withdrawn through the center, so reason 3 is reported as withdrawn. It also
    // marks the end of the wait: the signal for "shown" was sent earlier, so a response to it
    // would already be in the list.
    emit("NotificationClosed", "[<uint32 " + std::to_string(*center.serverID("after")) + ">, <uint32 3>]");
    ASSERT_TRUE(waitUntil([&] { return !received().empty(); }));
    EXPECT_EQ(received(), (std::vector<platform::UserNotificationResponse>{
                              {"after", platform::UserNotificationResponse::Closed{
                                            platform::UserNotificationCloseReason::withdrawn}}}));
}

// The notification service has no permission prompt to answer, so a working connection is enough
// for a grant.
TEST_F(FreedesktopNotificationCenterTests, AReachableServerCountsAsAllowed) {
    auto answer = authorize(center);
    EXPECT_TRUE(answer.granted);
    EXPECT_EQ(answer.error, "");
}

TEST(FreedesktopNotificationCenterWithoutServerTests, AuthorizationFailsAndRequestsAreDropped) {
    // A null connection stands for a session bus that could not be reached, and the text says why.
    platform::FreedesktopNotificationCenter center(nullptr, "no session bus: No such file or directory");
    // Has no server to go to and must simply return.
    center.add({"a", "Title", "Body", true});
    auto answer = authorize(center);
    EXPECT_FALSE(answer.granted);
    // std::system_error appends ": " and the error code's message to its own text, so the expected
    // string is built from ENOTCONN instead of spelled out.
    EXPECT_EQ(answer.error, "no notification server: no session bus: No such file or directory: " +
                                std::error_code(ENOTCONN, std::generic_category()).message());
}

}  // namespace
}  // namespace zolvat
