#include "platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "base/ByteText.hpp"
#include "base/Files.hpp"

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

std::uint64_t bigEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

// The library aborts on a text holding U+0000 (it checks each text's length against strlen), so
// such a list is refused before the library sees it. A binary list's texts are found through its
// offset table: an ASCII text (marker 0x5n) or a UTF-16 one (0x6n), n being the length in
// characters or 0xF for a length in a following integer object. An XML list may hold no NUL byte.
// True when the bytes may go to the library: a list whose structure the walk cannot follow is
// refused here too, though the library would refuse it as well.
bool holdsNoNullCharacter(std::string_view bytes) {
    constexpr std::string_view kBinaryMagic = "bplist";
    constexpr std::size_t kHeaderSize = 8;
    constexpr std::size_t kTrailerSize = 32;
    if (bytes.substr(0, kBinaryMagic.size()) != kBinaryMagic) return bytes.find('\0') == std::string_view::npos;
    if (bytes.size() < kHeaderSize + kTrailerSize) return false;

    const std::size_t trailer = bytes.size() - kTrailerSize;
    const std::size_t offsetWidth = static_cast<std::uint8_t>(bytes[trailer + 6]);
    const std::uint64_t objectCount = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || tableOffset < kHeaderSize || tableOffset > trailer ||
        objectCount > (trailer - tableOffset) / offsetWidth) {
        return false;
    }
    for (std::uint64_t index = 0; index < objectCount; ++index) {
        const std::uint64_t offset = bigEndian(bytes, static_cast<std::size_t>(tableOffset + index * offsetWidth), offsetWidth);
        if (offset < kHeaderSize || offset >= tableOffset) return false;
        std::size_t position = static_cast<std::size_t>(offset);
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[position++]);
        const std::size_t characterWidth = (marker >> 4) == 0x5 ? 1 : (marker >> 4) == 0x6 ? 2 : 0;
        if (characterWidth == 0) continue;
        std::uint64_t length = marker & 0x0F;
        if (length == 0x0F) {
            // The length is an integer object: marker 0x1n, then 2^n big-endian bytes.
            if (position >= tableOffset) return false;
            const std::uint8_t lengthMarker = static_cast<std::uint8_t>(bytes[position++]);
            const std::size_t lengthWidth = std::size_t{1} << (lengthMarker & 0x0F);
            if ((lengthMarker >> 4) != 0x1 || lengthWidth > 8 || position + lengthWidth > tableOffset) return false;
            length = bigEndian(bytes, position, lengthWidth);
            position += lengthWidth;
        }
        if (length > (tableOffset - position) / characterWidth) return false;
        for (std::uint64_t character = 0; character < length; ++character) {
            if (bigEndian(bytes, static_cast<std::size_t>(position + character * characterWidth), characterWidth) == 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::optional<PropertyListValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (!holdsNoNullCharacter(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistFree> owner(root);
    return convert(root, 0);
}

std::optional<PropertyListValue::Dictionary> readPropertyListDictionary(const std::filesystem::path& path,
                                                                        std::size_t maximumSize) {
    try {
        const Bytes bytes = Files::readFile(path, maximumSize);
        auto list = parsePropertyList(textView(bytes));
        if (!list || !list->dictionary()) return std::nullopt;
        return *list->dictionary();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zolvat::platform
