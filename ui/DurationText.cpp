#include "ui/DurationText.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/LocalizedStrings.hpp"

namespace zolvat::ui {

std::string abbreviatedDurationText(double seconds, bool includeSeconds) {
    double clamped = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    // Beyond any realistic duration; keeps the conversion to an integer defined.
    if (clamped > 1e15) clamped = 1e15;
    auto total = static_cast<std::int64_t>(std::trunc(clamped));
    struct Unit { std::int64_t value; const char* pattern; };
    std::vector<Unit> units = {{total / 3600, "%@h"}, {total % 3600 / 60, "%@m"}};
    if (includeSeconds) units.push_back({total % 60, "%@s"});
    std::string text;
    int shown = 0;
    for (const auto& unit : units) {
        if (unit.value == 0 || shown == 2) continue;
        if (!text.empty()) text += " ";
        text += localizedFormat(unit.pattern, {std::to_string(unit.value)});
        ++shown;
    }
    if (text.empty()) text = localizedFormat(units.back().pattern, {"0"});
    return text;
}

}  // namespace zolvat::ui
