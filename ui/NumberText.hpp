#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zolvat::ui {

// A whole number with the locale's grouping ("1,204"); ICU locale names, empty for the process's own.
std::string integerText(std::int64_t value, const std::string& locale = {});

// A number with between `minimumFractionDigits` and `maximumFractionDigits` fraction digits, in
// the locale's symbols and grouping ("1.25", "1,25").
std::string decimalText(double value, int minimumFractionDigits, int maximumFractionDigits,
                        const std::string& locale = {});

// Reads a whole text as a decimal number in the locale's symbols and grouping ("1,500.5"); none
// when any of the text is left over or it is no number.
std::optional<double> parseDecimalText(const std::string& text, const std::string& locale = {});

}  // namespace zolvat::ui
