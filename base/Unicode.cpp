/*
 * Decodes and encodes UTF-8 by hand and leaves grapheme breaks, normalisation, case and character
 * classes to ICU. The strict and lenient readers share one decoder and differ in what they make of
 * its failure. Counting and cutting share one walk that hands byte offsets to a callback, which
 * can stop it early. Folding goes through ICU's UTF-16 strings and back. ICU errors in the walk
 * and in normalisation are thrown as std::runtime_error.
 */
#include "base/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zolvat::Unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `index` and advances past it; nullopt (advancing by one byte) when the
// bytes there are not well-formed UTF-8.
std::optional<char32_t> decodeNext(std::string_view text, std::size_t& index) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(index);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
    // neither gets a length. E2 82 AC starts as 2, becomes 0x82 and ends as U+20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        ++index;
        return std::nullopt;
    }
    // A cut sequence costs only its lead byte. The bytes after it are then tried as leads of their
    // own, so valid text behind a broken start is not swallowed.
    if (index + length > text.size()) {
        ++index;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(index + i);
        if ((next & 0xC0) != 0x80) {
            ++index;
            return std::nullopt;
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    // The byte patterns alone let through E0 80 80, which gives 0 and is below the minimum, ED A0
    // 80, which is the surrogate 0xD800, and F4 90 80 80, which is 0x110000.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++index;
        return std::nullopt;
    }
    index += length;
    return scalar;
}

icu::UnicodeString toICU(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Byte offsets of the character boundaries of `text`, visited in order until `visit` returns false.
template <class Visit>
void forEachCharacterBoundary(std::string_view text, Visit visit) {
    // No ASCII character joins another but CR LF, and most texts counted here (identifiers,
    // names, tool texts) are ASCII: an ICU iterator costs microseconds and kilobytes of heap a
    // call, on paths the main loop takes every period.
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        for (std::size_t index = 0; index < text.size(); ++index) {
            // The offset between CR and LF is left out: "a\r\nb" is visited at 1, 3 and 4.
            if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') continue;
            if (!visit(index + 1)) return;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    // Declared before the iterator, so that the iterator is destroyed first and the text it reads
    // is closed after it.
    std::unique_ptr<UText, decltype(&utext_close)> textGuard(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) throw std::runtime_error(std::string("ICU character breaks: ") + u_errorName(status));
    breaks->setText(utext, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character breaks: ") + u_errorName(status));
    // The iterator starts at offset 0 and next() moves past it, so the first offset visited is the
    // end of the first character and the last is the end of the text.
    for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) {
        if (!visit(static_cast<std::size_t>(boundary))) return;
    }
}

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not deleted here.
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normaliser: ") + u_errorName(status));
    icu::UnicodeString result = normalizer->normalize(toICU(text), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalisation: ") + u_errorName(status));
    return fromICU(result);
}

}  // namespace

bool isValidUTF8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (!decodeNext(text, index)) return false;
    }
    return true;
}

std::optional<std::u32string> decodeUTF8(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        auto scalar = decodeNext(text, index);
        if (!scalar) return std::nullopt;
        scalars.push_back(*scalar);
    }
    return scalars;
}

char32_t nextScalar(std::string_view text, std::size_t& index) {
    // The decoder moves the index even when it fails, so a loop over this call ends. E2 82 at the
    // end of a text reads as two U+FFFD.
    return decodeNext(text, index).value_or(kReplacement);
}

void appendUTF8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacement;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t scalar : scalars) appendUTF8(out, scalar);
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t count = 0;
    forEachCharacterBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return {};
    // Every character takes at least one byte, so a text no longer in bytes has nothing to cut.
    if (text.size() <= count) return std::string(text);
    std::size_t end = text.size();
    std::size_t seen = 0;
    forEachCharacterBoundary(text, [&](std::size_t boundary) {
        // The count is at least 1 here, so the boundary numbered `count` becomes the cut: 2
        // characters of "a\r\nb" end at byte 3. With fewer characters than that, `end` stays at
        // the full size.
        if (++seen < count) return true;
        end = boundary;
        return false;
    });
    return std::string(text.substr(0, end));
}

std::string prefixWithinUTF8Bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = 0;
    forEachCharacterBoundary(text, [&](std::size_t boundary) {
        // The last boundary that fitted stands: "a\r\nb" within 2 bytes gives "a", as the next
        // boundary is 3. If even the first character is too long, the result is empty.
        if (boundary > limit) return false;
        end = boundary;
        return true;
    });
    return std::string(text.substr(0, end));
}

bool isControl(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool isFormat(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR; }

bool isWhitespaceOrNewline(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

std::string trimmingWhitespacesAndNewlines(std::string_view text) {
    // Front: skip whole scalars while they are white space.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        auto scalar = decodeNext(text, next);
        // An ill-formed byte counts as text, so trimming stops at it and keeps it.
        if (!scalar || !isWhitespaceOrNewline(*scalar)) break;
        start = next;
    }
    // Back: remember the end of the last scalar that is not white space.
    std::size_t end = start;
    std::size_t index = start;
    // White space inside the text moves `end` only once something follows it: for "  a b " start
    // is 2, end becomes 3 and then 5, leaving "a b". If all is white space, start is already the
    // size and the result is empty.
    while (index < text.size()) {
        auto scalar = decodeNext(text, index);
        if (!scalar || !isWhitespaceOrNewline(*scalar)) end = index;
    }
    return std::string(text.substr(start, end - start));
}

std::string normalizedNFC(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFCInstance); }

std::string normalizedNFD(std::string_view text) { return normalized(text, &icu::Normalizer2::getNFDInstance); }

std::string foldingCaseAndDiacritics(std::string_view text) {
    std::string decomposed = normalizedNFD(text);
    icu::UnicodeString marksRemoved;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(decomposed.data(), static_cast<int32_t>(decomposed.size())));
    for (int32_t i = 0; i < source.length();) {
        UChar32 c = source.char32At(i);
        // NFD has split an accented e into e and U+0301, and the mark is dropped here. Marks of
        // other categories, such as spacing ones, stay.
        if (u_charType(c) != U_NON_SPACING_MARK) marksRemoved.append(c);
        // A scalar above U+FFFF takes two units; a step of one would land on the second half of
        // its pair.
        i += U16_LENGTH(c);
    }
    marksRemoved.foldCase().toLower();
    std::string out;
    marksRemoved.toUTF8String(out);
    // Puts together again what NFD split without making non-spacing marks, such as Hangul
    // syllables.
    return normalizedNFC(out);
}

namespace {

icu::UnicodeString caseFoldedForMatching(std::string_view text) {
    std::string composed = normalizedNFC(text);
    icu::UnicodeString folded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(composed.data(), static_cast<int32_t>(composed.size())));
    folded.toLower(icu::Locale::getDefault()).foldCase();
    return folded;
}

}  // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
    if (part.empty()) return false;
    return caseFoldedForMatching(text).indexOf(caseFoldedForMatching(part)) >= 0;
}

bool isHexDigit(char32_t scalar) {
    auto in = [scalar](char32_t low, char32_t high) { return scalar >= low && scalar <= high; };
    // Fullwidth digits pass too, so a caller that needs the value must subtract the start of the
    // range that matched: 0xFF21 is 10, but not by its distance from U'A'.
    return in(U'0', U'9') || in(U'a', U'f') || in(U'A', U'F') || in(0xFF10, 0xFF19) || in(0xFF21, 0xFF26) ||
           in(0xFF41, 0xFF46);
}

}  // namespace zolvat::Unicode
