#pragma once

// Property lists as the system's tools and bundles write them (XML or binary), read into plain
// values. Booleans, integers, reals and texts stay distinct kinds.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Date.hpp"

namespace zolvat::platform {

struct PropertyListValue {
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::map<std::string, PropertyListValue, std::less<>>;

    std::variant<bool, std::int64_t, double, std::string, Date, Bytes, Array, Dictionary> value;

    const bool* boolean() const { return std::get_if<bool>(&value); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
    const double* real() const { return std::get_if<double>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Date* date() const { return std::get_if<Date>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }

    bool operator==(const PropertyListValue&) const = default;
};

// The value of an XML or binary property list; nullopt when the bytes are none.
std::optional<PropertyListValue> parsePropertyList(std::string_view bytes);

// The dictionary at the root of the property list file at `path`, read without following a link
// and within `maximumSize` bytes; nullopt when the file cannot be read or holds anything else.
std::optional<PropertyListValue::Dictionary> readPropertyListDictionary(const std::filesystem::path& path,
                                                                        std::size_t maximumSize);

}  // namespace zolvat::platform
