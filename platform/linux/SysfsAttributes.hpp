#pragma once

// Reading the kernel's attribute files (/sys, /proc): one small text value per file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvat::platform::sysfs {

// The whole file's text, at most `maxBytes` of it; nothing when it cannot be read or is larger.
std::optional<std::string> readText(const std::filesystem::path& path, std::size_t maxBytes);
// The file's text without surrounding white space; nothing when it cannot be read or is empty.
std::optional<std::string> readAttribute(const std::filesystem::path& path);
// A decimal integer attribute; nothing when it is missing or not a whole number.
std::optional<std::int64_t> readIntegerAttribute(const std::filesystem::path& path);
// The entries of `folder` whose names start with `prefix`, in name order; none when it cannot be
// listed.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, std::string_view prefix = {});

}  // namespace zolvat::platform::sysfs
