// The settings document (defaults.json) as the application finds it: whatever it holds, each key
// reads through every typed getter without failing, and the document the store saves after a write
// loads again with every value as it was. JSON has one kind of number, so a whole double comes
// back as an integer (7.0 is saved as 7, -0.0 as -0 and read as 0): numbers are compared by value,
// as the typed getters read them.
#include "base/UserDefaults.hpp"
#include "base/UserDefaultsData.hpp"
#include "tests/fuzz/FuzzTarget.hpp"

namespace {

bool sameValue(const zolvat::JSONValue& a, const zolvat::JSONValue& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.isDouble() || b.isDouble()) return a.asNumber() == b.asNumber();
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        return std::equal(a.asArray().begin(), a.asArray().end(), b.asArray().begin(), b.asArray().end(), sameValue);
    }
    if (a.isObject()) {
        if (a.asObject().size() != b.asObject().size()) return false;
        for (const auto& [key, value] : a.asObject()) {
            const zolvat::JSONValue* other = b.asObject().find(key);
            if (other == nullptr || !sameValue(value, *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvat;
    static fuzz::ScratchTree tree;
    tree.clear();
    const std::filesystem::path file = tree.root() / "defaults.json";
    std::ofstream(file, std::ios::binary) << fuzz::text(data, size);
    UserDefaults defaults(file);

    // The keys are those of the document when it is an object; the reader keeps nothing else.
    std::vector<std::string> keys;
    try {
        const JSONValue document = parseJSON(fuzz::text(data, size));
        if (document.isObject()) {
            for (const auto& [key, value] : document.asObject()) keys.push_back(key);
        }
    } catch (const std::exception&) {
    }
    for (const std::string& key : keys) {
        const std::optional<JSONValue> value = defaults.objectForKey(key);
        ZOLVAT_FUZZ_CHECK(value.has_value());
        ZOLVAT_FUZZ_CHECK(defaults.boolForKey(key) == (value->isBool() && value->asBool()));
        ZOLVAT_FUZZ_CHECK(defaults.stringForKey(key).has_value() == value->isString());
        if (value->isInteger()) ZOLVAT_FUZZ_CHECK(defaults.integerForKey(key) == value->asInteger());
        defaults.doubleForKey(key);
        if (const std::optional<Bytes> stored = dataForKey(defaults, key)) {
            ZOLVAT_FUZZ_CHECK(value->isObject());
        }
    }
    if (keys.empty()) return 0;

    // A write saves the whole document; a fresh load of it holds every value unchanged.
    defaults.set(keys.front(), *defaults.objectForKey(keys.front()));
    if (defaults.failureMessage()) return 0;
    const UserDefaults reloaded(file);
    for (const std::string& key : keys) {
        const std::optional<JSONValue> before = defaults.objectForKey(key);
        const std::optional<JSONValue> after = reloaded.objectForKey(key);
        ZOLVAT_FUZZ_CHECK(before.has_value() == after.has_value());
        if (!before) continue;
        ZOLVAT_FUZZ_CHECK(sameValue(*after, *before));
        ZOLVAT_FUZZ_CHECK(reloaded.boolForKey(key) == defaults.boolForKey(key));
        ZOLVAT_FUZZ_CHECK(reloaded.integerForKey(key) == defaults.integerForKey(key));
        ZOLVAT_FUZZ_CHECK(reloaded.doubleForKey(key) == defaults.doubleForKey(key));
        ZOLVAT_FUZZ_CHECK(reloaded.stringForKey(key) == defaults.stringForKey(key));
        ZOLVAT_FUZZ_CHECK(dataForKey(reloaded, key) == dataForKey(defaults, key));
    }
    return 0;
}
