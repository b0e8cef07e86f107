#pragma once

#include <string>

namespace zolvat::ui {

// A duration in the locale's abbreviated units ("1 hr, 35 min", "42 sec"): at most the two
// largest units that are not zero, the fraction dropped. Seconds appear only when
// `includeSeconds` is set; a zero duration prints its smallest unit ("0 min", "0 sec").
// `locale` is an ICU name; empty for the process's own.
std::string abbreviatedDurationText(double seconds, bool includeSeconds, const std::string& locale = {});

}  // namespace zolvat::ui
