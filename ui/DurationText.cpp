/*
 * Writes a length of time as localized hours, minutes and, on request, seconds. The input is first
 * reduced to a whole, non-negative number of seconds and split into units; the units worth showing
 * are then gathered from largest to smallest and handed to ICU, which supplies the words and the
 * separators. A failure anywhere in ICU ends in a plain count of seconds.
 */
#include "ui/DurationText.hpp"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zolvat::ui {

std::string abbreviatedDurationText(double seconds, bool includeSeconds, const std::string& locale) {
    // NaN, infinities and negative values all count as zero.
    double clamped = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    // Beyond any realistic duration; keeps the conversion to an integer defined.
    if (clamped > 1e15) clamped = 1e15;
    auto total = static_cast<std::int64_t>(std::trunc(clamped));
    // 5725 seconds split into 1 hour, 35 minutes and 25 seconds.
    const std::int64_t parts[] = {total / 3600, total % 3600 / 60, total % 60};
    const int unitCount = includeSeconds ? 3 : 2;

    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(where, UMEASFMT_WIDTH_SHORT, status);
    std::vector<icu::Measure> measures;
    // Stops after two units, so with seconds included 5725 still ends at the minutes.
    for (int unit = 0; unit < unitCount && measures.size() < 2; ++unit) {
        const bool isSmallest = unit == unitCount - 1;
        // Zero units are skipped, so 3605 with seconds gives hours and seconds only. The smallest
        // unit is kept at zero if nothing came before it, so the list is never empty: 45 without
        // seconds gives 0 minutes.
        if (parts[unit] == 0 && !(measures.empty() && isSmallest)) continue;
        icu::MeasureUnit* measureUnit = unit == 0   ? icu::MeasureUnit::createHour(status)
                                        : unit == 1 ? icu::MeasureUnit::createMinute(status)
                                                    : icu::MeasureUnit::createSecond(status);
        // The measure adopts the unit created above and deletes it.
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(parts[unit])), measureUnit, status);
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    // ICU calls do nothing once the status holds a failure, so this one check covers all the steps
    // above.
    if (U_FAILURE(status)) return std::to_string(total) + " s";
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace zolvat::ui
