/*
 * Guards small JSON journals on their way in and out: file type, link count and size are checked
 * around reading and replacing, and parsed documents must have exactly the expected keys. File
 * refusals go through a callback that must throw the caller's own error, because the code after it
 * relies on not being reached. The JSON checks report by return value instead.
 */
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

std::optional<Bytes> readSingleRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes,
                                           const Refuse& refuse) {
    // An empty status means there is nothing to read and gives an empty result, not a refusal.
    std::optional<Files::FileStatus> status = examine(path, [&] { refuse(Refusal::notRegularFile); });
    if (!status) return std::nullopt;
    if (!isSingleRegularFile(*status)) refuse(Refusal::notRegularFile);
    if (status->size > maximumBytes) refuse(Refusal::oversized);
    // The path may lead to a different file by the time it is opened, so the opened file is
    // checked again.
    return Files::readFile(path, maximumBytes, [&](const Files::FileStatus& opened) {
        if (!isSingleRegularFile(opened)) refuse(Refusal::notRegularFile);
    });
}

void prepareReplacement(const std::filesystem::path& path, std::uint64_t maximumBytes, const Refuse& refuse) {
    // The application folder stays owner-only whoever creates it first.
    Files::createOwnerOnlyDirectories(path.parent_path());
    if (std::optional<Files::FileStatus> existing = examine(path, [&] { refuse(Refusal::notRegularFile); })) {
        // An existing file over the limit is refused as notRegularFile here, whereas reading it
        // reports oversized.
        if (!isSingleRegularFile(*existing) || existing->size > maximumBytes) refuse(Refusal::notRegularFile);
    }
}

void replaceAtomically(const std::filesystem::path& path, std::string_view bytes, std::uint64_t maximumBytes,
                       const Refuse& refuse) {
    // Checked before anything is written, so an oversized replacement leaves the existing file
    // untouched. Exactly the maximum is allowed.
    if (bytes.size() > maximumBytes) refuse(Refusal::oversized);
    Files::writeAtomically(path, bytes);
}

bool hasExactKeys(const JSONObject& object, std::initializer_list<std::string_view> expected) {
    std::set<std::string_view> keys;
    for (const auto& [key, value] : object) keys.insert(key);
    // With equal counts, finding each expected key also rules out extra ones: keys a and b against
    // expected a and c pass the count but fail on c. The expected list must not repeat a key.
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
    // Text that does not parse and an object with missing or extra keys give the same empty
    // result. Only the top level is checked; nested values are left to the caller.
    if (!document.isObject() || !hasExactKeys(document.asObject(), expected)) return std::nullopt;
    return document;
}

// An empty array passes, and one element that is not an object or has other keys fails the whole
// array.
bool isArrayOfObjectsWithExactKeys(const JSONValue& value, std::initializer_list<std::string_view> expected) {
    if (!value.isArray()) return false;
    for (const JSONValue& element : value.asArray()) {
        if (!element.isObject() || !hasExactKeys(element.asObject(), expected)) return false;
    }
    return true;
}

}  // namespace zolvat::JournalFileChecks
