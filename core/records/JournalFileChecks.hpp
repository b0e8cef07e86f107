#pragma once

// Checks that the small recovery journals of the application share before they trust a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/Bytes.hpp"
#include "base/Files.hpp"
#include "base/JSONValue.hpp"

namespace zolvat::JournalFileChecks {

// lstat of the journal path: nothing when the entry is missing. Any other failure is a path that
// cannot be vouched for: `refuse` is called and must throw the store's own error.
std::optional<Files::FileStatus> examine(const std::filesystem::path& path, const std::function<void()>& refuse);

// A regular file with exactly one link: no link, folder or hard-linked alias.
bool isSingleRegularFile(const Files::FileStatus& status);

// What the file steps below refuse; each store throws its own error for it.
enum class Refusal { notRegularFile, oversized };
using Refuse = std::function<void(Refusal)>;

// The bytes of a single regular file of at most `maximumBytes`, or nothing when there is no file.
// The opened file is checked again, so a file swapped in after the lstat is not read. Read errors
// pass unchanged.
std::optional<Bytes> readSingleRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes,
                                           const Refuse& refuse);
// Creates the parent folder (owner-only) and refuses to replace anything but a single regular
// file of at most `maximumBytes`; an oversized old file counts as not regular here.
void prepareReplacement(const std::filesystem::path& path, std::uint64_t maximumBytes, const Refuse& refuse);
// Refuses more than `maximumBytes`, then replaces the file atomically.
void replaceAtomically(const std::filesystem::path& path, std::string_view bytes, std::uint64_t maximumBytes,
                       const Refuse& refuse);

// The object's member names are exactly `expected`.
bool hasExactKeys(const JSONObject& object, std::initializer_list<std::string_view> expected);

// The document parsed, when it is a JSON object whose member names are exactly `expected`;
// nothing for any other document, bytes that are not JSON included.
std::optional<JSONValue> parseObjectWithExactKeys(std::string_view text, std::initializer_list<std::string_view> expected);

// An array whose every element is an object with exactly the `expected` member names.
bool isArrayOfObjectsWithExactKeys(const JSONValue& value, std::initializer_list<std::string_view> expected);

}  // namespace zolvat::JournalFileChecks
