/*
 * Keeps a byte string in the settings as a one-member object holding Base64 text, and reads back
 * only that exact shape.
 */
#include "base/UserDefaultsData.hpp"

namespace zolvat {

namespace {
constexpr std::string_view kDataMember = "$data";
}

std::optional<Bytes> dataForKey(const UserDefaults& defaults, std::string_view key) {
    auto value = defaults.objectForKey(key);
    // The size check also refuses an object that has further members beside the marker.
    if (!value || !value->isObject() || value->asObject().size() != 1) return std::nullopt;
    const JSONValue* encoded = value->find(kDataMember);
    if (encoded == nullptr || !encoded->isString()) return std::nullopt;
    return base64Decoded(encoded->asString());
}

void setData(UserDefaults& defaults, std::string_view key, const Bytes& data) {
    defaults.set(key, JSONValue(JSONObject{{std::string(kDataMember), JSONValue(base64Encoded(data))}}));
}

}  // namespace zolvat
