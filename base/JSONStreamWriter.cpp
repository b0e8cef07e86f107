/*
 * Produces JSON text by appending to a single string while a stack records the open containers and
 * whether they still are empty. Before a value is written, the top of that stack decides whether a
 * comma and a line break are due; for a member, `key` does this instead. Callers must therefore
 * give a key before each member's value and pair each begin with its matching end. A whole tree is
 * written by walking it through the same methods, so both ways give the same layout.
 */
#include "base/JSONStreamWriter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zolvat {

namespace {

// The platform encoder's number form, appended without an intermediate string.
void appendNumber(std::string& out, double value) {
    // to_chars would write "nan" or "inf", which JSON does not have. formatJSONNumber relies on
    // this check.
    if (!std::isfinite(value)) throw JSONError("Unable to encode a non-finite number in JSON");
    char buffer[64];
    // Below this bound a whole double converts to long long exactly, so 100.0 is written as "100".
    // The bound also keeps huge values such as 1e300 away from a cast whose result would be
    // undefined.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        // Negative zero equals 0 and would lose its sign in the integer cast.
        if (value == 0 && std::signbit(value)) {
            out += "-0";
            return;
        }
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, result.ptr);
        return;
    }
    // Without a precision argument to_chars gives the shortest text that reads back as the same
    // double, such as "0.1", whatever the locale.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// One look per byte: scanning the texts is a large share of writing a long document.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    // The slash is marked whatever the options say; writeEscaped decides how it is written. Bytes
    // from 0x80 up stay unmarked, so UTF-8 sequences pass through unchanged.
    table['"'] = table['\\'] = table['/'] = true;
    return table;
}();

// Takes an unsigned char because a plain char may be negative for bytes from 0x80 up and would
// index before the table.
bool needsEscape(unsigned char c) { return kNeedsEscape[c]; }

}  // namespace

std::string formatJSONNumber(double value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

JSONStreamWriter::JSONStreamWriter(const JSONWriteOptions& options, std::size_t expectedBytes) : options_(options) {
    out_.reserve(expectedBytes);
}

JSONStreamWriter::JSONStreamWriter(const JSONWriteOptions& options, std::string&& text)
    : options_(options), out_(std::move(text)) {}

void JSONStreamWriter::newline(std::size_t indent) {
    out_ += '\n';
    out_.append(indent * 2, ' ');
}

void JSONStreamWriter::beforeValue() {
    // A member's value follows its key directly; an element follows its separator.
    if (open_.empty() || open_.back().isObject) return;
    // Elements sit one level deeper than their array's bracket. The array is already on the stack,
    // so the stack's size is their indent: one open array gives two spaces.
    Container& array = open_.back();
    if (!array.isEmpty) out_ += ',';
    array.isEmpty = false;
    if (options_.prettyPrinted) newline(open_.size());
}

// An object must be the innermost open container: the stack's top is read without a check.
void JSONStreamWriter::key(std::string_view name) {
    Container& object = open_.back();
    if (!object.isEmpty) out_ += ',';
    object.isEmpty = false;
    if (options_.prettyPrinted) newline(open_.size());
    // The call to beforeValue inside adds nothing here, because the innermost container is an
    // object.
    string(name);
    out_ += options_.prettyPrinted ? " : " : ":";
}

void JSONStreamWriter::open(bool isObject, char bracket) {
    // Must run before the push: the separator belongs to the parent, not to the container being
    // opened.
    beforeValue();
    out_ += bracket;
    open_.push_back(Container{isObject});
}

void JSONStreamWriter::close(char bracket) {
    const bool wasEmpty = open_.back().isEmpty;
    open_.pop_back();
    // After the pop the size is the parent's depth, which lines the bracket up with the line that
    // opened the container. An empty container stays "[]" or "{}" even when pretty printed.
    if (!wasEmpty && options_.prettyPrinted) newline(open_.size());
    out_ += bracket;
}

void JSONStreamWriter::beginObject() { open(true, '{'); }
void JSONStreamWriter::endObject() { close('}'); }
void JSONStreamWriter::beginArray() { open(false, '['); }
void JSONStreamWriter::endArray() { close(']'); }

void JSONStreamWriter::null() {
    beforeValue();
    out_ += "null";
}

void JSONStreamWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void JSONStreamWriter::integer(std::int64_t value) {
    beforeValue();
    // The longest value, the lowest 64-bit integer, takes 20 characters. to_chars writes no
    // terminator, so the length comes from result.ptr.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JSONStreamWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JSONStreamWriter::number(double value) {
    // Checked before anything is written, so a refused number leaves no separator behind.
    if (!std::isfinite(value)) throw JSONError("Unable to encode a non-finite number in JSON");
    beforeValue();
    appendNumber(out_, value);
}

void JSONStreamWriter::string(std::string_view text) {
    beforeValue();
    out_ += '"';
    const std::size_t size = text.size();
    // For a"b the first round appends a and the escaped quote and goes on at 2; the second appends
    // b, reaches the end and stops.
    for (std::size_t start = 0; start < size;) {
        // The text between escapes goes in whole: most keys and values hold none.
        std::size_t end = start;
        while (end < size && !needsEscape(static_cast<unsigned char>(text[end]))) ++end;
        out_.append(text, start, end - start);
        if (end == size) break;
        writeEscaped(static_cast<unsigned char>(text[end]));
        start = end + 1;
    }
    out_ += '"';
}

void JSONStreamWriter::writeEscaped(unsigned char c) {
    switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += options_.escapeSlashes ? "\\/" : "/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out_ += buffer;
        }
    }
}

// Recurses once per nesting level. A non-finite number inside the tree throws when it is reached,
// with the text before it already written.
void JSONStreamWriter::value(const JSONValue& value) {
    switch (value.type()) {
        case JSONValue::Type::null: null(); break;
        case JSONValue::Type::boolean: boolean(value.asBool()); break;
        case JSONValue::Type::integer: integer(value.asInteger()); break;
        case JSONValue::Type::unsignedInteger: unsignedInteger(value.asUnsignedInteger()); break;
        case JSONValue::Type::number: number(value.asDouble()); break;
        case JSONValue::Type::string: string(value.asString()); break;
        case JSONValue::Type::array:
            beginArray();
            for (const JSONValue& element : value.asArray()) this->value(element);
            endArray();
            break;
        case JSONValue::Type::object: {
            const JSONObject& object = value.asObject();
            // Sorting pointers leaves the object in its own order and copies no member. Keys
            // compare byte by byte, so "B" comes before "a".
            std::vector<const JSONObject::Member*> members;
            members.reserve(object.size());
            for (const auto& member : object) members.push_back(&member);
            if (options_.sortedKeys) {
                std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            }
            beginObject();
            for (const auto* member : members) {
                key(member->first);
                this->value(member->second);
            }
            endObject();
            break;
        }
    }
}

// Adds no closing brackets, so the containers must have been ended before.
std::string JSONStreamWriter::take() { return std::move(out_); }

}  // namespace zolvat
