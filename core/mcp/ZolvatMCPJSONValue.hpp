#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Coding.hpp"
#include "base/JSONValue.hpp"

namespace zolvat {

// The JSON value model of the MCP wire and the app bridge. Integers and floating-point numbers
// stay apart (an integer never equals a number), and objects have no member order.
class ZolvatMCPJSONValue {
public:
    // Case order of the model: bool, integer, number, string, array, object, null.
    enum class Kind { boolean, integer, number, string, array, object, null };
    using Array = std::vector<ZolvatMCPJSONValue>;
    using Object = std::map<std::string, ZolvatMCPJSONValue>;

    ZolvatMCPJSONValue() : storage_(nullptr) {}
    ZolvatMCPJSONValue(std::nullptr_t) : storage_(nullptr) {}
    ZolvatMCPJSONValue(bool value) : storage_(value) {}
    ZolvatMCPJSONValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    ZolvatMCPJSONValue(long value) : storage_(static_cast<std::int64_t>(value)) {}
    ZolvatMCPJSONValue(long long value) : storage_(static_cast<std::int64_t>(value)) {}
    ZolvatMCPJSONValue(double value) : storage_(value) {}
    ZolvatMCPJSONValue(const char* value) : storage_(std::string(value)) {}
    ZolvatMCPJSONValue(std::string value) : storage_(std::move(value)) {}
    ZolvatMCPJSONValue(std::string_view value) : storage_(std::string(value)) {}
    ZolvatMCPJSONValue(Array value) : storage_(std::move(value)) {}
    ZolvatMCPJSONValue(Object value) : storage_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isInteger() const { return kind() == Kind::integer; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    // Accessors require the matching kind (checked by the caller).
    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInteger() const { return std::get<std::int64_t>(storage_); }
    double asNumber() const { return std::get<double>(storage_); }
    const std::string& asString() const { return std::get<std::string>(storage_); }
    const Array& asArray() const { return std::get<Array>(storage_); }
    const Object& asObject() const { return std::get<Object>(storage_); }

    // Member of an object; nullptr for a missing key or a non-object.
    const ZolvatMCPJSONValue* find(std::string_view key) const;

    // From a parsed document: a non-finite number fails with ZolvatMCPWireError(malformedJSON).
    static ZolvatMCPJSONValue reading(const JSONValue& value);
    // The same value in the general JSON model, for the writer.
    JSONValue jsonValue() const;

    bool operator==(const ZolvatMCPJSONValue& other) const { return storage_ == other.storage_; }

private:
    std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t> storage_;
};

// Written and read as the plain JSON value it holds.
ZOLVAT_DECLARE_CODING(ZolvatMCPJSONValue)

}  // namespace zolvat
