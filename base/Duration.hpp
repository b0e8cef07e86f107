#pragma once

// Durations carry their unit. Time spans are fractional seconds, as dates are; what people choose
// in whole minutes or hours stays whole and widens to seconds without a cast where it meets a
// date, a lease or a timer. Stored and wire formats keep their plain numbers of seconds
// ("base/DurationCoding.hpp").

#include <chrono>

#include "base/Date.hpp"

namespace zolvat {

using Seconds = std::chrono::duration<double>;
using Minutes = std::chrono::minutes;
using Hours = std::chrono::hours;

inline Date operator+(Date date, Seconds duration) { return date + duration.count(); }
inline Date operator-(Date date, Seconds duration) { return date - duration.count(); }
// How long after `earlier` `later` is; negative when it comes before.
inline Seconds timeBetween(Date earlier, Date later) { return Seconds(later.timeIntervalSince(earlier)); }

}  // namespace zolvat
