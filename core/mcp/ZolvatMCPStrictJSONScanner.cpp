/*
 * Checks that the bytes hold exactly one JSON value, with no key repeated within an object and no
 * nesting beyond the caller's bound. It is a recursive descent over one shared cursor: readValue
 * chooses a reader by the first byte, and objects and arrays call it again one level deeper. Each
 * reader starts on its token's first byte and leaves the cursor just past the last. The first
 * failure throws ZolvatMCPWireError, so a normal return means the text passed; no value tree is
 * built.
 */
#include "core/mcp/ZolvatMCPStrictJSONScanner.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "base/Unicode.hpp"
#include "core/mcp/ZolvatMCPWireError.hpp"

namespace zolvat {

namespace {

using ScannerCase = ZolvatMCPWireError::Case;

[[noreturn]] void failScan(ScannerCase kind) { throw ZolvatMCPWireError(kind); }

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

int hexDigitValue(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

bool isASCII(std::string_view text) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

// One pass over the bytes; the cursor only moves forward.
class JSONCursor {
public:
    JSONCursor(std::string_view bytes, std::size_t maximumDepth) : bytes_(bytes), maximumDepth_(maximumDepth) {}

    void run() {
        // The outermost value is level 1, so a maximum depth of 0 refuses every text.
        readValue(1);
        skipWhitespace();
        // Only whitespace may follow the value: "{} {}" fails here.
        if (position_ != bytes_.size()) failScan(ScannerCase::malformedJSON);
    }

private:
    bool atEnd() const { return position_ >= bytes_.size(); }
    // Has no bounds check; callers must first make sure that a byte is left.
    std::uint8_t peek() const { return static_cast<std::uint8_t>(bytes_[position_]); }

    void skipWhitespace() {
        while (!atEnd()) {
            std::uint8_t byte = peek();
            if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return;
            ++position_;
        }
    }

    void expect(std::uint8_t byte) {
        if (atEnd() || peek() != byte) failScan(ScannerCase::malformedJSON);
        ++position_;
    }

    void readValue(std::size_t depth) {
        // Scalars count as a level too. With a maximum of 2, [1] and [[]] pass, but [[1]] fails
        // because its 1 sits on level 3. The bound also limits how deep this recursion can go.
        if (depth > maximumDepth_) failScan(ScannerCase::maximumJSONDepthExceeded);
        skipWhitespace();
        if (atEnd()) failScan(ScannerCase::malformedJSON);
        std::uint8_t byte = peek();
        switch (byte) {
            case '"': readString(); return;
            case '{': readObject(depth); return;
            case '[': readArray(depth); return;
            case 't': readLiteral("true"); return;
            case 'f': readLiteral("false"); return;
            case 'n': readLiteral("null"); return;
            default:
                if (byte == '-' || isDigit(byte)) {
                    readNumber();
                    return;
                }
                failScan(ScannerCase::malformedJSON);
        }
    }

    void readLiteral(std::string_view literal) {
        // substr stops at the end of the input, so a cut-off "tru" compares unequal instead of
        // being read past its end. In "truex" the literal matches, and the x fails in the code
        // that reads on.
        if (bytes_.substr(position_, literal.size()) != literal) failScan(ScannerCase::malformedJSON);
        position_ += literal.size();
    }

    void readObject(std::size_t depth) {
        ++position_;  // {
        skipWhitespace();
        if (!atEnd() && peek() == '}') {
            ++position_;
            return;
        }
        // Each object has its own set, so a nested object may reuse a key of its parent.
        std::set<std::string> keys;
        while (true) {
            skipWhitespace();
            if (atEnd() || peek() != '"') failScan(ScannerCase::malformedJSON);
            std::string key = readString();
            // Canonically equivalent spellings name the same key; ASCII is already canonical.
            if (!isASCII(key)) key = Unicode::normalizedNFC(key);
            if (!keys.insert(std::move(key)).second) failScan(ScannerCase::duplicateJSONKey);
            skipWhitespace();
            expect(':');
            readValue(depth + 1);
            skipWhitespace();
            if (atEnd()) failScan(ScannerCase::malformedJSON);
            if (peek() == '}') {
                ++position_;
                return;
            }
            // After a comma the loop demands another key, which refuses a trailing comma as in
            // {"a":1,}.
            expect(',');
        }
    }

    void readArray(std::size_t depth) {
        ++position_;  // [
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++position_;
            return;
        }
        while (true) {
            // An empty array has returned above, so a value is required here, and [1,] fails when
            // readValue meets the bracket.
            readValue(depth + 1);
            skipWhitespace();
            if (atEnd()) failScan(ScannerCase::malformedJSON);
            if (peek() == ']') {
                ++position_;
                return;
            }
            expect(',');
        }
    }

    // Four hexadecimal digits after "\u".
    char32_t readUnicodeEscape() {
        // The subtraction cannot wrap, because the cursor never passes the end. This one test
        // covers the four peeks below.
        if (bytes_.size() - position_ < 4) failScan(ScannerCase::malformedJSON);
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexDigitValue(peek());
            if (digit < 0) failScan(ScannerCase::malformedJSON);
            // Each digit adds four bits: 00e9 gives 0xE9.
            value = value << 4 | static_cast<char32_t>(digit);
            ++position_;
        }
        return value;
    }

    // Returns the decoded text of the string token at the cursor.
    std::string readString() {
        ++position_;  // opening quotation mark
        std::string decoded;
        while (true) {
            if (atEnd()) failScan(ScannerCase::malformedJSON);
            std::uint8_t byte = peek();
            ++position_;
            if (byte == '"') break;
            // Raw control bytes, line breaks included, are allowed in a string only as escapes.
            if (byte < 0x20) failScan(ScannerCase::malformedJSON);
            if (byte != '\\') {
                decoded += static_cast<char>(byte);
                continue;
            }
            if (atEnd()) failScan(ScannerCase::malformedJSON);
            std::uint8_t escape = peek();
            ++position_;
            switch (escape) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    char32_t unit = readUnicodeEscape();
                    if (unit >= 0xDC00 && unit <= 0xDFFF) failScan(ScannerCase::malformedJSON);  // lone low surrogate
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // A high surrogate decodes only with the low surrogate escape that follows it.
                        if (bytes_.substr(position_, 2) != "\\u") failScan(ScannerCase::malformedJSON);
                        position_ += 2;
                        char32_t low = readUnicodeEscape();
                        if (low < 0xDC00 || low > 0xDFFF) failScan(ScannerCase::malformedJSON);
                        // Each half supplies ten bits. For D83D and DE00 that is 0x10000 + 0xF400
                        // + 0x200 = 0x1F600.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    Unicode::appendUTF8(decoded, unit);
                    break;
                }
                default: failScan(ScannerCase::malformedJSON);
            }
        }
        // Raw bytes from 0x80 up were copied unchecked, so the whole text is tested once here.
        if (!Unicode::isValidUTF8(decoded)) failScan(ScannerCase::malformedJSON);
        return decoded;
    }

    void readDigits() {
        // At least one digit is required, which refuses "1.", "1e" and a lone minus sign before
        // other text.
        if (atEnd() || !isDigit(peek())) failScan(ScannerCase::malformedJSON);
        while (!atEnd() && isDigit(peek())) ++position_;
    }

    // Checks spelling only, not size: 1e999 passes. In "01" the cursor stops after the 0, and the
    // caller then refuses the 1 as unexpected text.
    void readNumber() {
        if (peek() == '-') ++position_;
        if (atEnd()) failScan(ScannerCase::malformedJSON);
        if (peek() == '0') {
            ++position_;  // a leading zero ends the integer part
        } else {
            readDigits();
        }
        if (!atEnd() && peek() == '.') {
            ++position_;
            readDigits();
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++position_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++position_;
            readDigits();
        }
    }

    std::string_view bytes_;
    std::size_t maximumDepth_;
    // Stays at or below bytes_.size(), which the substr calls and the length subtraction rely on.
    std::size_t position_ = 0;
};

}  // namespace

void ZolvatMCPStrictJSONScanner::validate(std::string_view bytes, std::size_t maximumDepth) {
    JSONCursor(bytes, maximumDepth).run();
}

}  // namespace zolvat
