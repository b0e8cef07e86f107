#include "base/JSONValue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace zolvat {

JSONObject::JSONObject(std::initializer_list<Member> members) {
    for (const auto& member : members) set(member.first, member.second);
}

JSONObject::JSONObject(std::vector<Member> members) {
    // Most objects are small: a scan of the few members beats building an index for them.
    constexpr std::size_t kIndexedFrom = 16;
    if (members.size() < kIndexedFrom) {
        members_.reserve(members.size());
        for (auto& member : members) set(std::move(member.first), std::move(member.second));
        return;
    }
    // Reserved up front so the keys the index views never move.
    members_.reserve(members.size());
    std::unordered_map<std::string_view, std::size_t> placeOfKey;
    placeOfKey.reserve(members.size());
    for (auto& member : members) {
        auto place = placeOfKey.find(member.first);
        if (place != placeOfKey.end()) {
            members_[place->second].second = std::move(member.second);
            continue;
        }
        members_.push_back(std::move(member));
        placeOfKey.emplace(members_.back().first, members_.size() - 1);
    }
}

void JSONObject::set(std::string key, JSONValue value) {
    if (JSONValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

const JSONValue* JSONObject::find(std::string_view key) const {
    for (const auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

JSONValue* JSONObject::find(std::string_view key) {
    for (auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

bool JSONObject::erase(std::string_view key) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

namespace {

// Keys are unique within an object, so comparing the members in key order compares the objects.
std::vector<const JSONObject::Member*> membersInKeyOrder(const JSONObject& object) {
    std::vector<const JSONObject::Member*> ordered;
    ordered.reserve(object.size());
    for (const auto& member : object) ordered.push_back(&member);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return ordered;
}

}  // namespace

bool JSONObject::operator==(const JSONObject& other) const {
    if (members_.size() != other.members_.size()) return false;
    auto mine = membersInKeyOrder(*this);
    auto theirs = membersInKeyOrder(other);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i]->first != theirs[i]->first || !(mine[i]->second == theirs[i]->second)) return false;
    }
    return true;
}

JSONValue::JSONValue(unsigned long long value) {
    if (value > static_cast<unsigned long long>(INT64_MAX)) {
        storage_ = static_cast<std::uint64_t>(value);
    } else {
        storage_ = static_cast<std::int64_t>(value);
    }
}

double JSONValue::asNumber() const {
    if (isInteger()) return static_cast<double>(asInteger());
    if (isUnsignedInteger()) return static_cast<double>(asUnsignedInteger());
    return asDouble();
}

const JSONValue* JSONValue::find(std::string_view key) const {
    if (!isObject()) return nullptr;
    return asObject().find(key);
}

const char* JSONValue::typeDescription(Type type) {
    switch (type) {
        case Type::null: return "null";
        case Type::boolean: return "a boolean";
        case Type::integer:
        case Type::number:
        case Type::unsignedInteger: return "a number";
        case Type::string: return "a string";
        case Type::array: return "an array";
        case Type::object: return "a dictionary";
    }
    return "a value";
}

std::string formatJSONNumber(double value) {
    if (!std::isfinite(value)) throw JSONError("Unable to encode a non-finite number in JSON");
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
        if (value == 0 && std::signbit(value)) return "-0";
        return buffer;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

class Writer {
public:
    explicit Writer(const JSONWriteOptions& options) : options_(options) {}

    void write(const JSONValue& value, int indent) {
        switch (value.type()) {
            case JSONValue::Type::null: out_ += "null"; break;
            case JSONValue::Type::boolean: out_ += value.asBool() ? "true" : "false"; break;
            case JSONValue::Type::integer: out_ += std::to_string(value.asInteger()); break;
            case JSONValue::Type::unsignedInteger: out_ += std::to_string(value.asUnsignedInteger()); break;
            case JSONValue::Type::number: out_ += formatJSONNumber(value.asDouble()); break;
            case JSONValue::Type::string: writeString(value.asString()); break;
            case JSONValue::Type::array: writeArray(value.asArray(), indent); break;
            case JSONValue::Type::object: writeObject(value.asObject(), indent); break;
        }
    }

    std::string take() { return std::move(out_); }

private:
    void newline(int indent) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent) * 2, ' ');
    }

    void writeArray(const JSONValue::Array& array, int indent) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_ += ',';
            first = false;
            if (options_.prettyPrinted) newline(indent + 1);
            write(element, indent + 1);
        }
        if (options_.prettyPrinted) newline(indent);
        out_ += ']';
    }

    void writeObject(const JSONObject& object, int indent) {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        std::vector<const JSONObject::Member*> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        if (options_.sortedKeys) {
            std::sort(members.begin(), members.end(),
                      [](const auto* a, const auto* b) { return a->first < b->first; });
        }
        out_ += '{';
        bool first = true;
        for (const auto* member : members) {
            if (!first) out_ += ',';
            first = false;
            if (options_.prettyPrinted) newline(indent + 1);
            writeString(member->first);
            out_ += options_.prettyPrinted ? " : " : ":";
            write(member->second, indent + 1);
        }
        if (options_.prettyPrinted) newline(indent);
        out_ += '}';
    }

    static bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/'; }

    void writeString(const std::string& text) {
        out_ += '"';
        const std::size_t size = text.size();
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

    void writeEscaped(unsigned char c) {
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

    const JSONWriteOptions& options_;
    std::string out_;
};

}  // namespace

std::string writeJSON(const JSONValue& value, const JSONWriteOptions& options) {
    Writer writer(options);
    writer.write(value, 0);
    return writer.take();
}

}  // namespace zolvat
