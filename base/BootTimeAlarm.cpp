/*
 * Wraps a Linux timerfd so that a poll loop can wait for a deadline through a descriptor. It
 * starts disarmed; each set replaces the previous wait, and acknowledge reads the expiry count,
 * which ends the readiness.
 */
#include "base/BootTimeAlarm.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace zolvat {

BootTimeAlarm::BootTimeAlarm() : descriptor_(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
}

BootTimeAlarm::~BootTimeAlarm() { ::close(descriptor_); }

void BootTimeAlarm::set(std::optional<std::chrono::duration<double>> wait) {
    // The interval stays zero, so the alarm fires once; without a wait the value stays zero too,
    // which disarms it.
    itimerspec due{};
    if (wait) {
        const double seconds = std::max(wait->count(), 0.0);
        const double whole = std::floor(seconds);
        due.it_value.tv_sec = static_cast<time_t>(whole);
        // A wait of 2.25 seconds becomes 2 seconds and 250,000,000 nanoseconds.
        due.it_value.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        // An all-zero value disarms the alarm; a wait already over is due at once.
        if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(descriptor_, 0, &due, nullptr);
}

void BootTimeAlarm::acknowledge() {
    std::uint64_t expirations = 0;
    (void)!::read(descriptor_, &expirations, sizeof expirations);
}

}  // namespace zolvat
