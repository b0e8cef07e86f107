#include "core/records/JournalFileChecks.hpp"

#include <set>
#include <system_error>

namespace zolvat::JournalFileChecks {

std::optional<Files::FileStatus> examine(const std::filesystem::path& path, const std::function<void()>& refuse) {
    try {
        return Files::linkStatus(path);
    } catch (const std::system_error&) {
        refuse();
        throw;  // `refuse` always throws; this keeps a careless caller from going on
    }
}

bool isSingleRegularFile(const Files::FileStatus& status) {
    return status.type == Files::FileType::regular && status.linkCount == 1;
}

bool hasExactKeys(const JSONObject& object, std::initializer_list<std::string_view> expected) {
    std::set<std::string_view> keys;
    for (const auto& [key, value] : object) keys.insert(key);
    if (keys.size() != expected.size()) return false;
    for (std::string_view key : expected) {
        if (!keys.contains(key)) return false;
    }
    return true;
}

std::optional<JSONValue> parseObjectWithExactKeys(std::string_view text, std::initializer_list<std::string_view> expected) {
    JSONValue document;
    try {
        document = parseJSON(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!document.isObject() || !hasExactKeys(document.asObject(), expected)) return std::nullopt;
    return document;
}

bool isArrayOfObjectsWithExactKeys(const JSONValue& value, std::initializer_list<std::string_view> expected) {
    if (!value.isArray()) return false;
    for (const JSONValue& element : value.asArray()) {
        if (!element.isObject() || !hasExactKeys(element.asObject(), expected)) return false;
    }
    return true;
}

}  // namespace zolvat::JournalFileChecks
