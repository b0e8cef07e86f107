#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.hpp"

namespace zolvat {

class JSONValue;

// An object keeps its members in insertion order; the writer may sort them.
class JSONObject {
public:
    using Member = std::pair<std::string, JSONValue>;

    JSONObject() = default;
    JSONObject(std::initializer_list<Member> members);
    // Takes the members as given; a repeated key keeps its first place and its last value, as
    // `set` would, in time linear in the members.
    explicit JSONObject(std::vector<Member> members);

    // Replaces an existing member of the same key, else appends.
    void set(std::string key, JSONValue value);
    const JSONValue* find(std::string_view key) const;
    JSONValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // Defined below JSONValue: the member type must be complete first.
    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    const std::vector<Member>& members() const { return members_; }

    // Equal when both hold the same keys with equal values, in any order.
    bool operator==(const JSONObject& other) const;

private:
    std::vector<Member> members_;
};

class JSONValue {
public:
    // Integers above the signed 64-bit range are kept exactly as `unsignedInteger`; every
    // other integer is `integer`, so one number has one form.
    enum class Type { null, boolean, integer, number, string, array, object, unsignedInteger };
    using Array = std::vector<JSONValue>;
    using Object = JSONObject;

    JSONValue() : storage_(nullptr) {}
    JSONValue(std::nullptr_t) : storage_(nullptr) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    JSONValue(long value) : storage_(static_cast<std::int64_t>(value)) {}
    JSONValue(long long value) : storage_(static_cast<std::int64_t>(value)) {}
    JSONValue(unsigned value) : storage_(static_cast<std::int64_t>(value)) {}
    JSONValue(unsigned long value) : JSONValue(static_cast<unsigned long long>(value)) {}
    JSONValue(unsigned long long value);
    JSONValue(double value) : storage_(value) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::string(value)) {}
    JSONValue(Array value) : storage_(std::move(value)) {}
    JSONValue(Object value) : storage_(std::move(value)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isBool() const { return type() == Type::boolean; }
    bool isInteger() const { return type() == Type::integer; }
    bool isDouble() const { return type() == Type::number; }
    bool isUnsignedInteger() const { return type() == Type::unsignedInteger; }
    bool isNumber() const { return isInteger() || isDouble() || isUnsignedInteger(); }
    bool isString() const { return type() == Type::string; }
    bool isArray() const { return type() == Type::array; }
    bool isObject() const { return type() == Type::object; }

    // Accessors require the matching type (checked by the caller).
    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInteger() const { return std::get<std::int64_t>(storage_); }
    double asDouble() const { return std::get<double>(storage_); }
    std::uint64_t asUnsignedInteger() const { return std::get<std::uint64_t>(storage_); }
    // Any number as a double.
    double asNumber() const;
    const std::string& asString() const { return std::get<std::string>(storage_); }
    const Array& asArray() const { return std::get<Array>(storage_); }
    Array& asArray() { return std::get<Array>(storage_); }
    const Object& asObject() const { return std::get<Object>(storage_); }
    Object& asObject() { return std::get<Object>(storage_); }

    // Member lookup on an object; nullptr for a missing key or a non-object.
    const JSONValue* find(std::string_view key) const;

    // The name of the type, as the decoder's messages write it.
    static const char* typeDescription(Type type);

    bool operator==(const JSONValue& other) const { return storage_ == other.storage_; }

private:
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object, std::uint64_t> storage_;
};

inline std::size_t JSONObject::size() const { return members_.size(); }
inline bool JSONObject::empty() const { return members_.empty(); }
inline std::vector<JSONObject::Member>::const_iterator JSONObject::begin() const { return members_.begin(); }
inline std::vector<JSONObject::Member>::const_iterator JSONObject::end() const { return members_.end(); }

class JSONError : public Error {
public:
    using Error::Error;
};

struct JSONReadOptions {
    bool refuseDuplicateKeys = false;
    // Containers nested deeper than this are refused; the outermost container is depth 1.
    std::size_t maximumDepth = 512;
};

struct JSONWriteOptions {
    bool sortedKeys = false;
    bool prettyPrinted = false;
    // The platform writes "/" as "\/" unless told not to.
    bool escapeSlashes = true;
};

// Parses one JSON document; throws JSONError for malformed input, invalid UTF-8,
// a refused duplicate key or a value nested too deeply.
JSONValue parseJSON(std::string_view text, const JSONReadOptions& options = {});

// Writes a JSON document; throws JSONError for a non-finite number.
std::string writeJSON(const JSONValue& value, const JSONWriteOptions& options = {});

// The platform encoder's number form: integral values without a fraction ("100"), others in
// their shortest round-trip form ("12.5"). Throws JSONError for NaN and infinities.
std::string formatJSONNumber(double value);

}  // namespace zolvat
