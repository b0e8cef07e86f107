/*
 * Finds the name at a given position in a comma-separated list and returns it trimmed, as a view
 * into that list, or an empty view when the index lies past the end.
 */
#include "base/CaseError.hpp"

namespace zolvat {

std::string_view errorCaseName(std::string_view caseList, std::size_t index) {
    auto trimmed = [](std::string_view name) {
        const auto first = name.find_first_not_of(" \t\n");
        if (first == std::string_view::npos) return std::string_view();
        return name.substr(first, name.find_last_not_of(" \t\n") - first + 1);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = caseList.find(',', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    // For the last name find returns npos, and substr cuts the oversized length to the end of the
    // list.
    return trimmed(caseList.substr(start, caseList.find(',', start) - start));
}

}  // namespace zolvat
