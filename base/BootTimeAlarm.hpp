#pragma once

#include <chrono>
#include <optional>

namespace zolvat {

// A descriptor that becomes readable once a wait on the boot-time clock has passed. That clock
// counts through a suspend, so a deadline that fell due while the machine slept is due at the
// wake, not as late as the time slept. For loops that poll descriptors.
class BootTimeAlarm {
public:
    BootTimeAlarm();
    ~BootTimeAlarm();
    BootTimeAlarm(const BootTimeAlarm&) = delete;
    BootTimeAlarm& operator=(const BootTimeAlarm&) = delete;

    int descriptor() const { return descriptor_; }
    // Readable once `wait` has passed (at once for none left); nothing: never.
    void set(std::optional<std::chrono::duration<double>> wait);
    // Takes the readiness, after the descriptor was readable.
    void acknowledge();

private:
    int descriptor_;
};

}  // namespace zolvat
