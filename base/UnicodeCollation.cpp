#include "base/Unicode.hpp"

// The collator lives in ICU's i18n library; kept in a file of its own so that a program that never
// orders text by locale (zolvat-mcp) does not load that library at start.

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace zolvat::Unicode {

int localizedStandardCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    // Language and region only: the POSIX variant of a "C" environment orders capitals first.
    const icu::Locale& current = icu::Locale::getDefault();
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(current.getLanguage(), current.getCountry()), status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);  // case does not count
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                                        status);
        if (U_SUCCESS(status)) return static_cast<int>(result);
    }
    return a.compare(b);  // without a collator, at least a stable order
}

}  // namespace zolvat::Unicode
