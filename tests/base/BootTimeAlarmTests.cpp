#include "base/BootTimeAlarm.hpp"

#include <gtest/gtest.h>
#include <poll.h>

namespace zolvat {
namespace {

// Whether the alarm is readable within `milliseconds` (0: now).
bool readable(const BootTimeAlarm& alarm, int milliseconds) {
    pollfd watched{alarm.descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) == 1;
}

// A wait already over is due at once (a zero wait would disarm the timer), none is never due, and a
// new setting replaces the one before it.
TEST(BootTimeAlarmTests, AWaitOverIsDueAtOnceNoneNeverAndEachSettingReplacesTheLast) {
    BootTimeAlarm alarm;
    EXPECT_FALSE(readable(alarm, 0));
    alarm.set(std::chrono::duration<double>(-1));
    EXPECT_TRUE(readable(alarm, 1000));
    alarm.acknowledge();
    EXPECT_FALSE(readable(alarm, 0));

    alarm.set(std::chrono::duration<double>(0));
    EXPECT_TRUE(readable(alarm, 1000));
    alarm.acknowledge();

    alarm.set(std::chrono::duration<double>(0.01));
    alarm.set(std::nullopt);
    EXPECT_FALSE(readable(alarm, 50));
    alarm.set(std::chrono::duration<double>(0.01));
    EXPECT_TRUE(readable(alarm, 1000));
}

}  // namespace
}  // namespace zolvat
