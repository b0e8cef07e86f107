/*
 * Reads the kernel's realtime and boot-time clocks, joins whole seconds and nanoseconds into one
 * double, and offers one shared instance built on first use.
 */
#include "base/Clock.hpp"

#include <time.h>

namespace zolvat {

Date SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date::fromTimeIntervalSince1970(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}

double SystemClock::continuousSeconds() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace zolvat
