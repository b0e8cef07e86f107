#pragma once

#include "base/Date.hpp"

namespace zolvat {

// Every component that reads the time takes a Clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time; may step backwards when the user sets the clock.
    virtual Date now() const = 0;
    // Seconds of a continuous clock that keeps counting through sleep and never steps back.
    virtual double continuousSeconds() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double continuousSeconds() const override;
    static SystemClock& shared();
};

// A clock for tests: both readings move only when told.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date(800000000.0), double continuous = 1000.0)
        : now_(start), continuous_(continuous) {}
    Date now() const override { return now_; }
    double continuousSeconds() const override { return continuous_; }

    // Moves both clocks forward.
    void advance(double seconds) {
        now_ += seconds;
        continuous_ += seconds;
    }
    // Sets the wall clock alone (a user changing the time).
    void setNow(Date date) { now_ = date; }
    void setContinuousSeconds(double seconds) { continuous_ = seconds; }

private:
    Date now_;
    double continuous_;
};

}  // namespace zolvat
