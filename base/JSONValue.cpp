/*
 * Keeps an object's members in a vector in insertion order and finds them by scanning it. The
 * constructors and `set` keep keys unique, and equality depends on that: it sorts both sides by
 * key and compares them pair by pair. Writing a value as text is left to JSONStreamWriter.
 */
#include "base/JSONValue.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "base/JSONStreamWriter.hpp"

namespace zolvat {

JSONObject::JSONObject(std::initializer_list<Member> members) {
    // An initializer list gives only const access, so members are copied. Going through `set` lets
    // the last of repeated keys win.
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
    // The views point into members_. A short key's characters can lie inside the string object
    // itself, so a reallocation would leave its view dangling.
    std::unordered_map<std::string_view, std::size_t> placeOfKey;
    placeOfKey.reserve(members.size());
    for (auto& member : members) {
        auto place = placeOfKey.find(member.first);
        if (place != placeOfKey.end()) {
            // The first place is kept with the last value: a:1, b:2, a:3 becomes a:3, b:2.
            members_[place->second].second = std::move(member.second);
            continue;
        }
        members_.push_back(std::move(member));
        // The view is taken from the stored key, since the key in `member` has just been moved
        // away.
        placeOfKey.emplace(members_.back().first, members_.size() - 1);
    }
}

void JSONObject::set(std::string key, JSONValue value) {
    if (JSONValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // May reallocate, so pointers obtained from `find` must not be used after a new key is set.
    members_.emplace_back(std::move(key), std::move(value));
}

const JSONValue* JSONObject::find(std::string_view key) const {
    for (const auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

// Lets the caller change the value but not the key, so keys stay unique.
JSONValue* JSONObject::find(std::string_view key) {
    for (auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

bool JSONObject::erase(std::string_view key) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
    if (it == members_.end()) return false;
    // Later members move down one place and keep their order.
    members_.erase(it);
    return true;
}

namespace {

// Keys are unique within an object, so comparing the members in key order compares the objects.
std::vector<const JSONObject::Member*> membersInKeyOrder(const JSONObject& object) {
    // Points into `object`, which must stay unchanged while the result is used.
    std::vector<const JSONObject::Member*> ordered;
    ordered.reserve(object.size());
    for (const auto& member : object) ordered.push_back(&member);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return ordered;
}

}  // namespace

bool JSONObject::operator==(const JSONObject& other) const {
    // With equal sizes the index below is valid for both lists.
    if (members_.size() != other.members_.size()) return false;
    auto mine = membersInKeyOrder(*this);
    auto theirs = membersInKeyOrder(other);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Values compare by stored type as well, so the integer 1 and the double 1.0 are not
        // equal.
        if (mine[i]->first != theirs[i]->first || !(mine[i]->second == theirs[i]->second)) return false;
    }
    return true;
}

JSONValue::JSONValue(unsigned long long value) {
    // 9223372036854775807 is still stored signed, the next integer unsigned. A number thus
    // compares equal whether it came from a signed or an unsigned source.
    if (value > static_cast<unsigned long long>(INT64_MAX)) {
        storage_ = static_cast<std::uint64_t>(value);
    } else {
        storage_ = static_cast<std::int64_t>(value);
    }
}

// Large integers are rounded: 9007199254740993 becomes 9007199254740992. A value that is not a
// number falls through to asDouble, which throws std::bad_variant_access.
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
        // The three stored forms share one name, so a message does not reveal how a number is
        // held.
        case Type::unsignedInteger: return "a number";
        case Type::string: return "a string";
        case Type::array: return "an array";
        case Type::object: return "a dictionary";
    }
    return "a value";
}

std::string writeJSON(const JSONValue& value, const JSONWriteOptions& options) {
    JSONStreamWriter writer(options);
    writer.value(value);
    return writer.take();
}

}  // namespace zolvat
