#include "platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace zolvat::platform {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// Nested containers deeper than this are refused rather than walked.
constexpr int kMaximumDepth = 64;

std::optional<PropertyListValue> convert(plist_t node, int depth) {
    if (node == nullptr || depth > kMaximumDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PropertyListValue{flag != 0};
        }
        case PLIST_UINT: {
            // The library keeps every integer as 64 bits; negative ones come back two's-complement.
            std::uint64_t raw = 0;
            plist_get_uint_val(node, &raw);
            return PropertyListValue{static_cast<std::int64_t>(raw)};
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            return PropertyListValue{real};
        }
        case PLIST_STRING: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            if (text == nullptr) return std::nullopt;
            std::string string(text);
            std::free(text);
            return PropertyListValue{std::move(string)};
        }
        case PLIST_DATE: {
            // The library hands a date out as 32-bit seconds since 2001, about 1932...2069; one
            // outside comes back pinned at a bound, so a bound is refused rather than misread.
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            if (seconds == std::numeric_limits<std::int32_t>::min() ||
                seconds == std::numeric_limits<std::int32_t>::max()) {
                return std::nullopt;
            }
            return PropertyListValue{Date(static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6)};
        }
        case PLIST_DATA: {
            char* data = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
            std::free(data);
            return PropertyListValue{std::move(bytes)};
        }
        case PLIST_ARRAY: {
            PropertyListValue::Array array;
            std::uint32_t count = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto element = convert(plist_array_get_item(node, i), depth + 1);
                if (!element) return std::nullopt;
                array.push_back(std::move(*element));
            }
            return PropertyListValue{std::move(array)};
        }
        case PLIST_DICT: {
            PropertyListValue::Dictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            std::optional<PropertyListValue> result;
            bool failed = false;
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                if (key == nullptr) break;
                std::string name(key);
                std::free(key);
                auto element = convert(item, depth + 1);
                if (!element) {
                    failed = true;
                    break;
                }
                dictionary.insert_or_assign(std::move(name), std::move(*element));
            }
            std::free(iterator);
            if (failed) return std::nullopt;
            return PropertyListValue{std::move(dictionary)};
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistFree> owner(root);
    return convert(root, 0);
}

}  // namespace zolvat::platform
