#pragma once

#include <string>

namespace zolvat::ui {

// A duration in abbreviated units ("1h 35m", "2m 5s"): at most two units, zero units hidden, the
// fraction dropped. Seconds appear only when `includeSeconds` is set; a zero duration prints its
// smallest unit ("0m", "0s").
std::string abbreviatedDurationText(double seconds, bool includeSeconds);

}  // namespace zolvat::ui
