// The session's idle time from the logind mock's IdleHint and IdleSinceHint.

#include "platform/linux/LogindInputEventSource.hpp"

#include <gtest/gtest.h>

#include "base/Clock.hpp"
#include "tests/platform/linux/LinuxPlatformFixtures.hpp"

namespace zolvat {
namespace {

// Measures how long the session has been idle, by setting the mocked logind's idle properties and
// reading the source against a manual clock. setIdle writes both properties in one call, and the
// tests compare secondsSinceLastInputEvent with the clock's distance from the given moment. The
// session must be on the mock before its properties can be set, so the fixture's constructor adds
// it.
constexpr const char* kInputSessionPath = "/org/freedesktop/login1/session/c1";

class LogindInputEventSourceTests : public testing::PrivateBusTest {
protected:
    LogindInputEventSourceTests() { logind.mock("AddSession", {"c1", "seat0", "1000", "user", "true"}); }

    void setIdle(bool idle, Date since) {
        // The property takes whole microseconds since 1970: a date 700 s after 1970 becomes
        // 700000000.
        auto microseconds = static_cast<std::uint64_t>(since.timeIntervalSince1970() * 1e6);
        logind.mock("UpdateProperties",
                    {"org.freedesktop.login1.Session", std::string("{'IdleHint': <") + (idle ? "true" : "false") +
                                                           ">, 'IdleSinceHint': <uint64 " + std::to_string(microseconds) + ">}"},
                    kInputSessionPath);
    }

    ManualClock clock;
    testing::PrivateMessageBus systemBus;
    testing::DBusMockService logind{systemBus, testing::DBusMockService::logind};
    platform::MessageBus* bus = connect(systemBus);
};

TEST_F(LogindInputEventSourceTests, CountsFromWhenTheSessionWentIdle) {
    platform::LogindInputEventSource input(bus, kInputSessionPath, clock);
    EXPECT_EQ(input.secondsSinceLastInputEvent(), 0);
    setIdle(true, clock.now() - 300);
    EXPECT_DOUBLE_EQ(input.secondsSinceLastInputEvent(), 300);
    // Only the clock moves, no property changes: 300 + 30 = 330, so the time has to be worked out
    // anew at each call.
    clock.advance(30);
    EXPECT_DOUBLE_EQ(input.secondsSinceLastInputEvent(), 330);
    // Back at the keyboard: logind moves the hint's time too, but not idle is what counts.
    setIdle(false, clock.now() - 600);
    EXPECT_EQ(input.secondsSinceLastInputEvent(), 0);
}

TEST_F(LogindInputEventSourceTests, WithoutASessionTheUserCountsAsPresent) {
    platform::LogindInputEventSource withoutSession(bus, std::nullopt, clock);
    platform::LogindInputEventSource goneSession(bus, "/org/freedesktop/login1/session/gone", clock);
    platform::LogindInputEventSource withoutBus(nullptr, kInputSessionPath, clock);
    // The real session is made idle for 300 s, so a source that wrongly fell back to it would
    // report 300 instead of 0.
    setIdle(true, clock.now() - 300);
    EXPECT_EQ(withoutSession.secondsSinceLastInputEvent(), 0);
    EXPECT_EQ(goneSession.secondsSinceLastInputEvent(), 0);
    EXPECT_EQ(withoutBus.secondsSinceLastInputEvent(), 0);
}

}  // namespace
}  // namespace zolvat
