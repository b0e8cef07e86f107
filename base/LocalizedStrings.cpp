/*
 * Keeps one process-wide translation table behind a mutex. Lookups copy the text out under the
 * lock, so replacing the table later cannot affect a string already returned.
 */
#include "base/LocalizedStrings.hpp"

#include <mutex>

namespace zolvat {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> table;
};

Registry& registry() {
    static Registry shared;
    return shared;
}

}  // namespace

std::string localizedString(std::string_view key) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.table.find(key); it != r.table.end()) return it->second;
    return std::string(key);
}

std::string localizedFormat(std::string_view key, std::initializer_list<std::string> values) {
    std::string text = localizedString(key);
    std::size_t from = 0;
    for (const auto& value : values) {
        auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        // Resumes behind the inserted value, so a "%@" inside it is not filled: "%@ of %@" with
        // "%@" and "5" gives "%@ of 5".
        from = at + value.size();
    }
    return text;
}

void registerLocalizedStrings(std::map<std::string, std::string, std::less<>> table) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.table = std::move(table);
}

}  // namespace zolvat
