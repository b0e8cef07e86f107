#include "base/StandardLocations.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace zolvat {

namespace {

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The folders above ours may be links (a home or ~/.local on another disk). They are resolved
// here, where the base is looked up, so the stores can refuse every link at and below their own
// folders. A part that does not exist yet stays as written; a failed resolution keeps the path.
std::filesystem::path resolvedBase(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

}  // namespace

std::optional<std::filesystem::path> homeDirectory() {
    if (auto home = absoluteEnvironmentPath("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    if (result->pw_dir == nullptr || result->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(result->pw_dir);
}

std::optional<std::filesystem::path> applicationSupportDirectory() {
    if (auto data = absoluteEnvironmentPath("XDG_DATA_HOME")) return resolvedBase(*data);
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return resolvedBase(*home / ".local" / "share");
}

std::optional<std::filesystem::path> configurationDirectory() {
    if (auto config = absoluteEnvironmentPath("XDG_CONFIG_HOME")) return resolvedBase(*config);
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return resolvedBase(*home / ".config");
}

std::filesystem::path temporaryDirectory() {
    if (auto tmp = absoluteEnvironmentPath("TMPDIR")) return *tmp;
    return "/tmp";
}

}  // namespace zolvat
